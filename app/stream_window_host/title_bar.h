#pragma once
// The title bar over the top band of the device window: a brand badge, the
// device's title and a subtitle, minimise and close buttons. Pressing
// elsewhere moves the window; a double click maximises or restores it. It
// never takes the keyboard focus.

#include <QWidget>
#include <functional>
#include <string>

namespace velmora::app::stream_window_host {

class TitleBar : public QWidget {
 public:
  enum class Action { kMinimize, kClose, kToggleMaximize, kBeginMove };
  enum Button { kNoButton = 0, kMinimizeButton = 1, kCloseButton = 2 };

  TitleBar(QWidget* parent, std::function<void(Action)> on_action);

  void SetTexts(std::wstring title, std::wstring subtitle);
  const std::wstring& title() const { return title_; }

  static QRect CloseButtonRect(const QRect& bar);
  static QRect MinimizeButtonRect(const QRect& bar);
  // kCloseButton, kMinimizeButton or kNoButton.
  static int HitTest(const QRect& bar, const QPoint& point);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::function<void(Action)> on_action_;
  std::wstring title_ = L"云手机";
  std::wstring subtitle_ = L"实时控制面板";
  int hover_ = kNoButton;
  int pressed_ = kNoButton;
};

}  // namespace velmora::app::stream_window_host
