#pragma once
// The side bar beside the device's picture: stream quality, refresh,
// maximise, copy, paste, select all, and the device's back, home and
// app-switch keys. Items act on release over the item that was pressed.

#include <QWidget>
#include <functional>

namespace velmora::app::stream_window_host {

enum SideBarItem {
  kSideBarNone = 0,
  kSideBarQuality = 1,
  kSideBarRefresh = 2,
  kSideBarMaximize = 3,
  kSideBarCopy = 4,
  kSideBarPaste = 5,
  kSideBarSelectAll = 6,
  kSideBarBack = 7,
  kSideBarHome = 8,
  kSideBarAppSwitch = 9,
};

// What the bar shows, asked afresh at every paint.
struct SideBarView {
  bool use_pro = false;         // "HD", else "SD"
  bool quality_active = false;  // a quality switch runs, or HD with no switch
  bool refresh_active = false;  // a refresh runs
  bool maximized = false;
};

class SideBar : public QWidget {
 public:
  SideBar(QWidget* parent, std::function<SideBarView()> view, std::function<void(int item)> on_item);

  // The button of slot 0 to 8 (item = slot + 1) in a bar of that rectangle.
  static QRect ButtonRect(const QRect& bar, int slot);
  // The item under the point, or kSideBarNone (also in the gaps).
  static int HitTest(const QRect& bar, const QPoint& point);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void PaintButton(QPainter& painter, int slot, const SideBarView& view);

  std::function<SideBarView()> view_;
  std::function<void(int item)> on_item_;
  int hover_ = kSideBarNone;
  int pressed_ = kSideBarNone;
};

}  // namespace velmora::app::stream_window_host
