#include "app/stream_window_host/video_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <cmath>

#include "app/foundation/product_identity.h"
#include "app/presenters/video_surface_window.h"
#include "app/stream_window_host/app_state.h"
#include "app/stream_window_host/clipboard_bridge.h"
#include "app/stream_window_host/host_events.h"
#include "app/stream_window_host/keyboard_input.h"
#include "app/stream_window_host/paint_helpers.h"
#include "app/stream_window_host/side_bar.h"
#include "app/stream_window_host/status_overlay.h"
#include "app/stream_window_host/stream_switch.h"
#include "app/stream_window_host/title_bar.h"
#include "app/stream_window_host/touch_input.h"
#include "app/stream_window_host/window_messages.h"
#include "app/stream_window_host/window_state.h"

namespace velmora::app::stream_window_host {
namespace {

// Qt's coordinates are already device-independent pixels.
constexpr int kLogicalDpi = 96;

Qt::Edges EdgesOf(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::kTopLeft:
      return Qt::TopEdge | Qt::LeftEdge;
    case ResizeEdge::kTopRight:
      return Qt::TopEdge | Qt::RightEdge;
    case ResizeEdge::kBottomLeft:
      return Qt::BottomEdge | Qt::LeftEdge;
    case ResizeEdge::kBottomRight:
      return Qt::BottomEdge | Qt::RightEdge;
    case ResizeEdge::kLeft:
      return Qt::LeftEdge;
    case ResizeEdge::kRight:
      return Qt::RightEdge;
    case ResizeEdge::kTop:
      return Qt::TopEdge;
    case ResizeEdge::kBottom:
      return Qt::BottomEdge;
    case ResizeEdge::kNone:
      break;
  }
  return {};
}

Qt::CursorShape CursorOf(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::kTopLeft:
    case ResizeEdge::kBottomRight:
      return Qt::SizeFDiagCursor;
    case ResizeEdge::kTopRight:
    case ResizeEdge::kBottomLeft:
      return Qt::SizeBDiagCursor;
    case ResizeEdge::kLeft:
    case ResizeEdge::kRight:
      return Qt::SizeHorCursor;
    case ResizeEdge::kTop:
    case ResizeEdge::kBottom:
      return Qt::SizeVerCursor;
    case ResizeEdge::kNone:
      break;
  }
  return Qt::ArrowCursor;
}

// The window's outline: the title bar's two top corners and the side bar's
// bottom-right corner are rounded; the picture keeps its square corner.
QRegion WindowShape(const HostRect& title, const HostRect& side, const FrameSize& video, int dpi) {
  const int corner = BarCornerEllipse(dpi);
  QRegion shape = RoundedCornersRegion(QRect(title.left, title.top, title.width(), title.height()), corner,
                                       kTopLeftCorner | kTopRightCorner);
  shape += RoundedCornersRegion(QRect(side.left, side.top, side.width(), side.height()), corner, kBottomRightCorner);
  if (video.height > title.bottom) shape += QRect(0, title.bottom, video.width, video.height - title.bottom);
  return shape;
}

KeyEventFacts FactsOf(const QKeyEvent& event) {
  KeyEventFacts facts;
  facts.press = event.type() == QEvent::KeyPress;
  facts.auto_repeat = event.isAutoRepeat();
  facts.key = event.key();
  facts.keysym = event.nativeVirtualKey();
  facts.scan_code = event.nativeScanCode();
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  facts.keypad = modifiers.testFlag(Qt::KeypadModifier);
  facts.shift = modifiers.testFlag(Qt::ShiftModifier);
  facts.ctrl = modifiers.testFlag(Qt::ControlModifier);
  facts.alt = modifiers.testFlag(Qt::AltModifier);
  facts.super = modifiers.testFlag(Qt::MetaModifier);
  facts.text = event.text().toStdU16String();
  return facts;
}

}  // namespace

class VideoWindow::VideoArea : public QWidget {
 public:
  VideoArea(VideoWindow* window, AppState& state) : QWidget(window), window_(window), state_(state) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The switch watchdog never outlives its switch.
    if (!IsSwitchInProgress(state_)) window_->StopSwitchTimer();
    QPainter painter(this);
    const std::shared_ptr<WindowState> window_state = state_.window_state;
    if (!window_state || !window_->ShowsOverlay()) {
      painter.fillRect(rect(), Qt::black);
      return;
    }
    std::wstring status;
    std::wstring heading;
    {
      std::lock_guard lock(window_state->state_mutex);
      status = window_state->status_text;
      heading = window_state->overlay_heading;
    }
    if (state_.video_disabled.load()) heading = kRendererDisabledHeading;
    DrawStatusOverlay(painter, rect(), status, heading);
  }

 private:
  VideoWindow* window_;
  AppState& state_;
};

VideoWindow::VideoWindow(AppState& state, presenters::PresenterKind kind, const HostRect& initial_rect)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      state_(state),
      input_method_([this](const std::string& text) { SendCommittedText(state_, text); },
                    [this] { return InputMethodCursor(); }) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setMouseTracking(true);
  video_area_ = new VideoArea(this, state);
  surface_ = new presenters::VideoSurfaceWindow(kind);
  surface_container_ = QWidget::createWindowContainer(surface_, video_area_);
  surface_container_->setFocusPolicy(Qt::StrongFocus);
  surface_container_->setAttribute(Qt::WA_InputMethodEnabled);
  surface_container_->hide();  // until a picture is there to show
  surface_->installEventFilter(this);
  surface_container_->installEventFilter(this);
  video_area_->installEventFilter(this);
  // The bars sit over the drawable's native window, so they are native too.
  title_bar_ = new TitleBar(this, [this](TitleBar::Action action) { OnTitleBarAction(static_cast<int>(action)); });
  side_bar_ = new SideBar(
      this,
      [this] {
        SideBarView view;
        view.use_pro = DisplayedUsePro(state_);
        view.quality_active = IsQualitySwitchInProgress(state_) || (!IsSwitchInProgress(state_) && DisplayedUsePro(state_));
        view.refresh_active = IsRefreshInProgress(state_);
        view.maximized = isMaximized();
        return view;
      },
      [this](int item) { OnSideBarItem(item); });
  title_bar_->setAttribute(Qt::WA_NativeWindow);
  side_bar_->setAttribute(Qt::WA_NativeWindow);
  switch_timer_.setInterval(kSwitchTimerIntervalMs);
  connect(&switch_timer_, &QTimer::timeout, this, [this] {
    if (!CheckSwitchTimeouts(state_)) StopSwitchTimer();
  });
  smoke_test_timer_.setSingleShot(true);
  connect(&smoke_test_timer_, &QTimer::timeout, this, [this] { HandleSmokeTestTimer(state_); });
  SetWindowRect(initial_rect);
}

VideoWindow::~VideoWindow() = default;

int VideoWindow::DevicePixels(double logical) const {
  return static_cast<int>(std::lround(logical * devicePixelRatioF()));
}

ScreenFacts VideoWindow::CurrentScreenFacts() const {
  const QScreen* current = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  ScreenFacts facts;
  if (current != nullptr) {
    const QRect area = current->availableGeometry();
    facts.work_area = HostRect{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
  }
  facts.dpi = kLogicalDpi;
  return facts;
}

HostRect VideoWindow::WindowRect() const {
  const QRect area = geometry();
  return {area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
}

void VideoWindow::SetWindowRect(const HostRect& rect) {
  setGeometry(rect.left, rect.top, rect.width(), rect.height());
  LayoutAreas();
}

presenters::PixelRect VideoWindow::VideoAreaDeviceRect() const {
  return presenters::PixelRect{0, 0, DevicePixels(video_area_->width()), DevicePixels(video_area_->height())};
}

void VideoWindow::LayoutAreas() {
  const FrameSize video = VideoAreaSize(width(), height(), kLogicalDpi);
  video_area_->setGeometry(0, 0, video.width, video.height);
  surface_container_->setGeometry(0, 0, video.width, video.height);
  const HostRect title = TitleBarRect(video.width, kLogicalDpi);
  title_bar_->setGeometry(title.left, title.top, title.width(), title.height());
  const HostRect side = SideBarRect(video.width, video.height, kLogicalDpi);
  side_bar_->setGeometry(side.left, side.top, side.width(), side.height());
  setMask(WindowShape(title, side, video, kLogicalDpi));
  title_bar_->raise();
  side_bar_->raise();
  state_.content_inset_top.store(DevicePixels(TitleBarBand(kLogicalDpi)));
}

void VideoWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutAreas();
}

void VideoWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) side_bar_->update();
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
    // Nothing stays held on the device once the window loses the keyboard.
    ReleaseHeldKeys(state_);
    HandleVideoCaptureChanged(state_);
  }
}

bool VideoWindow::ShowsOverlay() const {
  if (state_.video_disabled.load()) return true;
  bool presented = false;
  if (const std::shared_ptr<WindowState> window_state = state_.window_state) {
    std::lock_guard lock(window_state->state_mutex);
    presented = window_state->stats.total_presented != 0;
  }
  return !presented && !state_.presenter.HasFrame();
}

void VideoWindow::RefreshVideoArea() {
  const bool overlay = ShowsOverlay();
  if (surface_container_->isVisible() == overlay) {
    surface_container_->setVisible(!overlay);
    // The drawable's native window is made when first shown: the bars go
    // back over it.
    title_bar_->raise();
    side_bar_->raise();
  }
  video_area_->update();
}

void VideoWindow::RepaintNow() {
  RefreshVideoArea();
  video_area_->repaint();
}

void VideoWindow::ApplyWindowTitle() {
  const std::shared_ptr<WindowState> window_state = state_.window_state;
  if (!window_state) return;
  std::wstring title;
  {
    std::lock_guard lock(window_state->state_mutex);
    title = window_state->window_title;
  }
  setWindowTitle(QString::fromStdWString(title));
}

void VideoWindow::FocusVideo() {
  if (surface_container_->isVisible()) {
    // The picture's own window holds the keyboard already: focusing its
    // container again would hand the keyboard to the top-level window, and
    // the keys typed after a second click would reach nobody.
    if (QGuiApplication::focusWindow() == surface_) return;
    surface_container_->setFocus(Qt::MouseFocusReason);
  } else {
    video_area_->setFocus(Qt::MouseFocusReason);
  }
}

void VideoWindow::TakeKeyboard() {
  // Without a window manager nothing activates a clicked window: a press in
  // the picture asks for the keyboard itself, as the bars' presses do.
  if (!isActiveWindow()) activateWindow();
  FocusVideo();
}

QRect VideoWindow::InputMethodCursor() const {
  if (last_press_) return QRect(*last_press_, QSize(1, 1));
  // No press yet: the picture's top-left corner, below the title bar.
  return QRect(0, TitleBarBand(kLogicalDpi), 1, 1);
}

void VideoWindow::InvalidateSidebar() { side_bar_->repaint(); }
void VideoWindow::InvalidateTitlebar() { title_bar_->update(); }

void VideoWindow::SetTitleTexts(std::wstring title, std::wstring subtitle) {
  title_bar_->SetTexts(std::move(title), std::move(subtitle));
}

void VideoWindow::ShowError(const std::wstring& text) {
  QMessageBox::critical(this, QString::fromWCharArray(GetProductTitle()), QString::fromStdWString(text));
}

void VideoWindow::StartSwitchTimer() { switch_timer_.start(); }
void VideoWindow::StopSwitchTimer() { switch_timer_.stop(); }
void VideoWindow::ArmSmokeTestTimer(int milliseconds) { smoke_test_timer_.start(milliseconds); }
void VideoWindow::StopTimers() {
  switch_timer_.stop();
  smoke_test_timer_.stop();
}

void VideoWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  HandleWindowClose(state_);
}

bool VideoWindow::event(QEvent* event) {
  if (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton &&
        BeginResizeAt(mouse->position().toPoint())) {
      return true;
    }
    if (event->type() == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) {
      UpdateResizeCursor(this, mouse->position().toPoint());
    }
  }
  return QWidget::event(event);
}

bool VideoWindow::BeginResizeAt(const QPoint& window_point) {
  const ResizeEdge edge = HitTestResizeBorder(width(), height(), window_point.x(), window_point.y(), kLogicalDpi);
  if (edge == ResizeEdge::kNone || isMaximized() || windowHandle() == nullptr) return false;
  return windowHandle()->startSystemResize(EdgesOf(edge));
}

void VideoWindow::UpdateResizeCursor(QWidget* widget, const QPoint& window_point) {
  const ResizeEdge edge = HitTestResizeBorder(width(), height(), window_point.x(), window_point.y(), kLogicalDpi);
  if (widget != nullptr) widget->setCursor(CursorOf(edge));
  surface_->setCursor(CursorOf(edge));
}

bool VideoWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == surface_ || watched == video_area_) {
    if (HandleVideoInput(event)) return true;
  } else if (watched == surface_container_) {
    // While the top-level window holds the keyboard, the picture's container
    // is the focus widget: its keys and input-method text are the picture's.
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::InputMethod:
      case QEvent::InputMethodQuery:
        if (HandleVideoInput(event)) return true;
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

bool VideoWindow::HandleVideoInput(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint point = mouse->position().toPoint();  // the video area's origin is the window's
      const int x = DevicePixels(mouse->position().x());
      const int y = DevicePixels(mouse->position().y());
      if (event->type() == QEvent::MouseMove) {
        if (mouse->buttons() == Qt::NoButton) UpdateResizeCursor(video_area_, point);
        HandleVideoMouseMove(state_, x, y);
        return true;
      }
      if (mouse->button() != Qt::LeftButton) return true;  // right, middle: nothing
      if (event->type() == QEvent::MouseButtonPress) {
        if (!BeginResizeAt(point)) {
          TakeKeyboard();
          last_press_ = point;
          QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
          HandleVideoMouseDown(state_, x, y);
        }
      } else {
        HandleVideoMouseUp(state_, x, y);
      }
      return true;
    }
    case QEvent::MouseButtonDblClick:
      return true;  // the press before it already touched
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      return HandleKeyEvent(state_, FactsOf(*static_cast<QKeyEvent*>(event)));
    case QEvent::InputMethod:
    case QEvent::InputMethodQuery:
      return input_method_.Handle(event);
    default:
      return false;
  }
}

void VideoWindow::OnTitleBarAction(int action) {
  switch (static_cast<TitleBar::Action>(action)) {
    case TitleBar::Action::kMinimize:
      showMinimized();
      break;
    case TitleBar::Action::kClose:
      close();
      break;
    case TitleBar::Action::kToggleMaximize:
      if (isMaximized()) {
        showNormal();
      } else {
        showMaximized();
      }
      break;
    case TitleBar::Action::kBeginMove:
      if (windowHandle() != nullptr) windowHandle()->startSystemMove();
      break;
  }
}

void VideoWindow::OnSideBarItem(int item) {
  switch (item) {
    case kSideBarQuality:
      if (!IsSwitchInProgress(state_)) RequestQualitySwitch(state_);
      break;
    case kSideBarRefresh:
      if (!IsSwitchInProgress(state_)) RequestRefresh(state_, L"refresh");
      break;
    case kSideBarMaximize:
      OnTitleBarAction(static_cast<int>(TitleBar::Action::kToggleMaximize));
      LayoutAreas();
      break;
    case kSideBarCopy:
      RunClipboardAction(state_, ClipboardAction::kCopy);
      break;
    case kSideBarPaste:
      RunClipboardAction(state_, ClipboardAction::kPaste);
      break;
    case kSideBarSelectAll:
      RunClipboardAction(state_, ClipboardAction::kSelectAll);
      break;
    case kSideBarBack:
      SendKeyTap(state_, "KEYCODE_BACK");
      break;
    case kSideBarHome:
      SendKeyTap(state_, "KEYCODE_HOME");
      break;
    case kSideBarAppSwitch:
      SendKeyTap(state_, "KEYCODE_APP_SWITCH");
      break;
    default:
      break;
  }
  side_bar_->update();
}

void ShowWindowOnce(AppState& state) {
  if (state.window == nullptr || state.window_shown.exchange(true)) return;
  state.window->show();
  state.window->raise();
  state.window->activateWindow();
}

}  // namespace velmora::app::stream_window_host
