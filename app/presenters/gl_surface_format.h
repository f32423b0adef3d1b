#pragma once
// The surface format the OpenGL presenter asks for: OpenGL 3.3 core, or
// OpenGL ES 3.0 where the platform's GL is ES; no depth or stencil, no wait
// for vertical blank (the stream paces the frames), and notification of a
// lost context where the driver offers it.

#include <QSurfaceFormat>
#include <string>

namespace velmora::presenters {

QSurfaceFormat PresenterGlSurfaceFormat();

// Whether a context made with that request can run the presenter's shaders:
// OpenGL 3.3 or later, or OpenGL ES 3.0 or later. Drivers may hand out an
// older context than asked for, so the context's own format is what counts.
bool PresenterGlVersionSupported(const QSurfaceFormat& format);
// "3.3", the context's major and minor version.
std::string PresenterGlVersionText(const QSurfaceFormat& format);

}  // namespace velmora::presenters
