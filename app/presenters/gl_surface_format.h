#pragma once
// The surface format the OpenGL presenter asks for: OpenGL 3.3 core, or
// OpenGL ES 3.0 where the platform's GL is ES; no depth or stencil, no wait
// for vertical blank (the stream paces the frames), and notification of a
// lost context where the driver offers it.

#include <QSurfaceFormat>

namespace velmora::presenters {

QSurfaceFormat PresenterGlSurfaceFormat();

}  // namespace velmora::presenters
