#include "tests/presenters/presenter_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>

namespace velmora::presenters::testing {

ShownPresenter ShowPresenter(PresenterKind kind, QSize size, QPoint position) {
  ShownPresenter shown;
  shown.window = std::make_unique<VideoSurfaceWindow>(kind);
  shown.window->setGeometry(QRect(position, size));
  shown.window->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(shown.window.get(), 30000));
  shown.presenter = VideoPresenter::CreateForWindow(*shown.window);
  shown.presenter.SetClearColor(kClear.red / 255.0f, kClear.green / 255.0f, kClear.blue / 255.0f,
                                1.0f);
  return shown;
}

QImage Grab(VideoSurfaceWindow& window) {
  // Let a software window paint what its presenter posted.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage RenderAndGrab(ShownPresenter& shown) {
  const PresenterRenderResult result = shown.presenter.RenderLatest();
  EXPECT_EQ(result.code, kPresented) << std::string(result.failure.begin(), result.failure.end());
  return Grab(*shown.window);
}

QImage PaintToImage(VideoPresenter& presenter, QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  const PresenterRenderResult result = presenter.PaintLatest(painter, QRect(QPoint(0, 0), size));
  EXPECT_NE(result.code, kFailed) << std::string(result.failure.begin(), result.failure.end());
  return image;
}

Rgb PixelAt(const QImage& image, int x, int y) {
  const QRgb pixel = image.pixel(x, y);
  return Rgb{qRed(pixel), qGreen(pixel), qBlue(pixel)};
}

}  // namespace velmora::presenters::testing
