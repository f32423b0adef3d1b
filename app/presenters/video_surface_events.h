#pragma once
// The event a software surface posts to its window to have the canvas painted.

#include <QEvent>

namespace velmora::presenters {

QEvent::Type VideoSurfaceRepaintEventType();

}  // namespace velmora::presenters
