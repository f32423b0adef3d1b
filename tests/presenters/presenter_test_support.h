#pragma once
// Shows a presenter's picture the way a user sees it: a real window on the
// test's X server, read back from the screen.

#include <QImage>
#include <QSize>
#include <memory>

#include "app/presenters/video_presenter.h"
#include "app/presenters/video_surface_window.h"
#include "tests/presenters/test_pictures.h"

namespace velmora::presenters::testing {

// The clear colour the tests set: a dark purple no test picture contains.
inline constexpr Rgb kClear{40, 0, 40};

// A shown window with its presenter, the clear colour set.
struct ShownPresenter {
  std::unique_ptr<VideoSurfaceWindow> window;
  VideoPresenter presenter;
};
ShownPresenter ShowPresenter(PresenterKind kind, QSize size, QPoint position = QPoint(20, 20));

// Renders what is pending (on the calling thread), lets a software window
// paint, and grabs the window from the screen.
QImage RenderAndGrab(ShownPresenter& shown);
QImage Grab(VideoSurfaceWindow& window);
// Paints a painted presenter into an image of the size.
QImage PaintToImage(VideoPresenter& presenter, QSize size);

Rgb PixelAt(const QImage& image, int x, int y);

}  // namespace velmora::presenters::testing
