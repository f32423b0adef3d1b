#pragma once
// The device window: one frameless top-level whose video area shows the
// presenter's drawable (or the status overlay while no picture is on
// screen), with the title bar over its top band and the side bar beside it.
// It turns the mouse and keyboard of the video area into touches and keys,
// resizes from its border and moves by its title bar. User-interface thread.

#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "app/presenters/presenter_records.h"
#include "app/presenters/video_geometry.h"
#include "app/stream_window_host/input_method_text.h"
#include "app/stream_window_host/window_geometry.h"

namespace velmora::presenters {
class VideoSurfaceWindow;
}

namespace velmora::app::stream_window_host {

struct AppState;
class SideBar;
class TitleBar;

class VideoWindow : public QWidget {
 public:
  VideoWindow(AppState& state, presenters::PresenterKind kind, const HostRect& initial_rect);
  ~VideoWindow() override;

  presenters::VideoSurfaceWindow& surface() { return *surface_; }

  ScreenFacts CurrentScreenFacts() const;
  HostRect WindowRect() const;
  void SetWindowRect(const HostRect& rect);
  // The video area in the drawable's device pixels, at (0, 0).
  presenters::PixelRect VideoAreaDeviceRect() const;

  void FocusVideo();
  // Activates the window and gives the keyboard to the video area.
  void TakeKeyboard();
  void InvalidateSidebar();
  void InvalidateTitlebar();
  void SetTitleTexts(std::wstring title, std::wstring subtitle);
  // The overlay and the drawable follow the state (status repaint).
  void RefreshVideoArea();
  // Repaints the video area at once (a stream reset).
  void RepaintNow();
  void ApplyWindowTitle();
  void ShowError(const std::wstring& text);

  void StartSwitchTimer();
  void StopSwitchTimer();
  void ArmSmokeTestTimer(int milliseconds);
  void StopTimers();

  // The overlay is painted when no picture is on screen or video is off.
  bool ShowsOverlay() const;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  class VideoArea;
  void LayoutAreas();
  bool HandleVideoInput(QEvent* event);
  bool BeginResizeAt(const QPoint& window_point);
  void UpdateResizeCursor(QWidget* widget, const QPoint& window_point);
  void OnTitleBarAction(int action);
  void OnSideBarItem(int item);
  int DevicePixels(double logical) const;
  QRect InputMethodCursor() const;

  AppState& state_;
  VideoArea* video_area_ = nullptr;
  presenters::VideoSurfaceWindow* surface_ = nullptr;  // owned by its container
  QWidget* surface_container_ = nullptr;
  TitleBar* title_bar_ = nullptr;
  SideBar* side_bar_ = nullptr;
  QTimer switch_timer_;
  QTimer smoke_test_timer_;
  // The last press in the video area (its own coordinates): the input
  // method's candidate window opens there.
  std::optional<QPoint> last_press_;
  InputMethodText input_method_;
};

// Shows the window the first time it is asked to.
void ShowWindowOnce(AppState& state);

}  // namespace velmora::app::stream_window_host
