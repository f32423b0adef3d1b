#include "app/shell/shell_window.h"

#include <chrono>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <unistd.h>

#include "base/text_conversion.h"
#include "app/host_channel/host_channel_endpoint.h"
#include "app/host_channel/host_channel_listener.h"
#include "app/shell/app_exit.h"
#include "app/shell/account_refresh_flow.h"
#include "app/shell/click_routing.h"
#include "app/shell/list_input.h"
#include "app/shell/logic/shell_dpi.h"
#include "app/shell/logic/shell_texts.h"
#include "app/shell/paint/shell_painters.h"
#include "app/shell/shell_controls.h"
#include "app/shell/shell_view.h"
#include "app/shell/sign_in_flow.h"
#include "app/shell/stand_in_thumbnail_wall.h"
#include "app/shell/stream_windows.h"
#include "app/shell_state/create_shell_state.h"
#include "app/shell_state/shell_state.h"

namespace velmora::app {
namespace {

ShellRect ChildRectInParent(const QWidget* child) {
  if (child == nullptr || !child->isVisibleTo(child->parentWidget())) return {};
  const QRect r = child->geometry();
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

Qt::Edges EdgesFor(WindowHit hit) {
  switch (hit) {
    case WindowHit::kLeft: return Qt::LeftEdge;
    case WindowHit::kRight: return Qt::RightEdge;
    case WindowHit::kTop: return Qt::TopEdge;
    case WindowHit::kBottom: return Qt::BottomEdge;
    case WindowHit::kTopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case WindowHit::kTopRight: return Qt::TopEdge | Qt::RightEdge;
    case WindowHit::kBottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case WindowHit::kBottomRight: return Qt::BottomEdge | Qt::RightEdge;
    default: return {};
  }
}

}  // namespace

ShellWindow::ShellWindow(std::unique_ptr<ShellState> state, ShellWindowParts parts)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      state_(std::move(state)),
      parts_(std::move(parts)),
      mailbox_(std::make_shared<ShellMailbox>(this)) {
  if (!parts_.thumbnail_wall) parts_.thumbnail_wall = MakeStandInThumbnailWall();
  if (!parts_.page_actions) parts_.page_actions = std::make_unique<ShellPageActions>();
  setObjectName(QStringLiteral("VelmoraNativeShellWindow"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  OnCreate();
}

ShellWindow::~ShellWindow() {
  mailbox_->Close();
  for (auto& [id, timer] : timers_) timer->stop();
}

ShellWindow* ShellWindow::From(QWidget* window) { return dynamic_cast<ShellWindow*>(window); }

std::uint64_t ShellWindow::NowMs() const {
  if (parts_.clock) return parts_.clock();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

bool ShellWindow::OpenUrlInBrowser(const std::wstring& url) const {
  if (url.empty() || !IsWebUrl(url)) return false;
  if (parts_.open_url) return parts_.open_url(url);
  return QDesktopServices::openUrl(QUrl(QString::fromStdWString(url)));
}

bool ShellWindow::StartThread(std::function<void()> body) const {
  return parts_.start_thread ? parts_.start_thread(std::move(body)) : StartDetachedThread(std::move(body));
}

void ShellWindow::StartHostChannel() {
  notify_endpoint_ = MakeHostChannelName(static_cast<long>(::getpid()));
  const std::shared_ptr<ShellLogState> log = state_->log;
  const std::shared_ptr<ShellMailbox> mailbox = mailbox_;
  auto on_message = [log, mailbox](const HostChannelMessage& message, const HostChannelPeer& peer) {
    // A line speaks only for its own sender.
    if (message.pid != peer.pid) {
      ShellLog(log, L"[shell] ignored_host_notice_pid_mismatch peer_pid=" + std::to_wstring(peer.pid));
      return;
    }
    auto notice = std::make_unique<HostNotice>();
    notice->pid = static_cast<std::uint32_t>(peer.pid);
    notice->use_pro = message.use_pro;
    notice->device_id = message.device_id;
    notice->new_pid = static_cast<std::uint32_t>(message.new_pid);
    switch (message.type) {
      case HostChannelMessageType::kWindowClosed: notice->kind = HostNotice::Kind::kWindowClosed; break;
      case HostChannelMessageType::kCloseNotice: notice->kind = HostNotice::Kind::kCloseNotice; break;
      case HostChannelMessageType::kQualityCommit: notice->kind = HostNotice::Kind::kQualityCommit; break;
      case HostChannelMessageType::kRelaunched: notice->kind = HostNotice::Kind::kRelaunched; break;
    }
    mailbox->PostRecord(kShellMsgHostNotice, notice);
  };
  auto on_reject = [log](const char* reason, const HostChannelPeer& peer) {
    ShellLog(log, std::string("[shell] host_channel_rejected reason=") + reason +
                      " peer_pid=" + std::to_string(peer.pid));
  };
  std::string error;
  host_channel_ = HostChannelListener::Start(notify_endpoint_, on_message, &error, on_reject);
  if (!host_channel_) ShellLog(log, "[shell] host_channel_start_failed reason=" + error);
}

void ShellWindow::OnCreate() {
  ShellState* s = state_.get();
  const std::uint64_t create_start = NowMs();
  const std::uint64_t base = s->runtime->start_tick != 0 ? s->runtime->start_tick : create_start;
  std::uint64_t step_start = create_start;
  auto log_step = [&](const wchar_t* step, std::uint64_t since) {
    const std::uint64_t now = NowMs();
    ShellLog(s->log, std::wstring(L"[shell-startup] wm_create_") + step + L" ms_total=" +
                         std::to_wstring(MsSince(base, now)) + L" step_ms=" + std::to_wstring(MsSince(since, now)));
    step_start = now;
  };

  // Files of earlier shells hold their users' tokens; no host of theirs
  // needs them any more.
  DeleteEarlierShellsStreamConfigFiles(*s);
  StartHostChannel();
  const std::uint32_t dpi = DpiForDevicePixelRatio(devicePixelRatioF());
  s->window_dpi = dpi;
  s->layout_dpi = dpi;
  log_step(L"dpi", step_start);

  controls_ = std::make_unique<ShellControls>(this, s);
  ConnectShellCommands(this, s);
  for (QWidget* edit : std::initializer_list<QWidget*>{controls_->phone_edit, controls_->password_edit,
                                                        controls_->sms_code_edit, controls_->search_edit}) {
    edit->installEventFilter(this);
  }
  thumbnail_wall().CreateViewport(*this, *s);
  RemakeFonts(LayoutScaleDpi(*s), EditScaleDpi(*s));
  log_step(L"create_controls", step_start);

  controls_->ApplyPrefsToLoginForm(*s);
  WatchRememberedPassword();
  log_step(L"apply_prefs", step_start);
  ApplyShellView(this, s);
  log_step(L"apply_view", step_start);
  setWindowTitle(QString::fromStdWString(GetShellWindowTitle()));
  log_step(L"title", step_start);
  log_step(L"done", create_start);
}

void ShellWindow::WatchRememberedPassword() {
  if (!state_->password_lookup) return;
  // The keyring may answer long after start-up (an unlock prompt); the field
  // fills in then, unless the user has typed a password meanwhile.
  auto* poll = new QTimer(this);
  poll->setInterval(100);
  connect(poll, &QTimer::timeout, this, [this, poll] {
    ShellState* s = state_.get();
    const PasswordLookupResult result =
        s->password_lookup ? s->password_lookup->Poll() : PasswordLookupResult{PasswordLookupResult::Status::kUnavailable};
    if (result.status == PasswordLookupResult::Status::kPending) return;
    poll->stop();
    poll->deleteLater();
    s->password_lookup.reset();
    if (!controls_->password_edit->text().isEmpty() || !s->prefs.remember_password) return;
    if (ApplyPasswordLookup(result, s->prefs)) {
      controls_->password_edit->setText(QString::fromStdWString(Utf8ToWide(s->prefs.saved_password)));
      ShellLog(s->log, L"[shell] saved_password_filled_in");
    }
  });
  poll->start();
}

void ShellWindow::UpdateLayoutDpiAndFonts() {
  ShellState* s = state_.get();
  const std::uint32_t m = s->window_dpi != 0 ? s->window_dpi : DpiForDevicePixelRatio(devicePixelRatioF());
  const qreal ratio = devicePixelRatioF();
  const std::uint32_t fitted = ComputeFittedLayoutDpi(static_cast<std::int32_t>(width() * ratio),
                                                      static_cast<std::int32_t>(height() * ratio),
                                                      s->active_view == kDashboardView, m);
  const std::uint32_t previous = s->layout_dpi;
  s->layout_dpi = fitted;
  const std::int32_t layout = LayoutScaleDpi(*s);
  const std::int32_t edit = EditScaleDpi(*s);
  if (fitted != previous || fonts_.font_dpi != layout || fonts_.edit_font_dpi != edit) {
    RemakeFonts(layout, edit);
  }
}

void ShellWindow::RemakeFonts(std::int32_t layout_dpi, std::int32_t edit_dpi) {
  fonts_ = MakeShellFonts(layout_dpi, edit_dpi);
  controls_->ApplyFonts(fonts_, layout_dpi);
  state_->line_heights = MeasureShellLineHeights(fonts_);
}

void ShellWindow::RedrawNow() { repaint(); }

void ShellWindow::SetShellTimer(int id, int period_ms) {
  QTimer*& timer = timers_[id];
  if (timer == nullptr) {
    timer = new QTimer(this);
    QObject::connect(timer, &QTimer::timeout, this, [this, id] { OnShellTimer(id); });
  }
  timer->start(period_ms);
}

void ShellWindow::KillShellTimer(int id) {
  const auto it = timers_.find(id);
  if (it != timers_.end()) it->second->stop();
}

bool ShellWindow::IsShellTimerActive(int id) const {
  const auto it = timers_.find(id);
  return it != timers_.end() && it->second->isActive();
}

void ShellWindow::OnShellTimer(int id) {
  ShellState* s = state_.get();
  switch (id) {
    case kStreamProcessWatchTimer:
      OnStreamWatchTick(this, s);
      break;
    case kThumbnailDispatchTimer:
      thumbnail_wall().DispatchPendingStarts(*this, *s);
      break;
    case kThumbnailDestroyTimer:
      if (thumbnail_wall().StepCardDestroy(*this, *s)) DispatchCleanupCompletion(this, s, true);
      break;
    case kSmoothScrollTimer:
      StepSmoothScroll(this, s);
      break;
    default:
      break;
  }
}

void ShellWindow::DestroyForExit() {
  if (destroy_requested_) return;
  destroy_requested_ = true;
  ShellState* s = state_.get();
  ShellLog(s->log, std::wstring(L"[shell] WM_DESTROY thumbnail_manager=") +
                       (thumbnail_wall().HasManager() ? L"1" : L"0") + L" thumbnail_shutdown_pending=" +
                       (s->runtime->thumbnail_shutdown_pending ? L"1" : L"0") + L" stream_process=" +
                       (HasActiveStreamProcess(*s) ? L"1" : L"0"));
  for (const int id : {kStreamProcessWatchTimer, kThumbnailDispatchTimer, kSmoothScrollTimer, kThumbnailDestroyTimer}) {
    KillShellTimer(id);
  }
  mailbox_->Close();
  hide();
  deleteLater();
  QCoreApplication::exit(0);
}

bool ShellWindow::event(QEvent* event) {
  if (event->type() == ShellMessageEvent::EventType()) {
    Dispatch(static_cast<ShellMessageEvent*>(event)->message());
    return true;
  }
  const bool handled = QWidget::event(event);
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::WinIdChange:
      WatchScreen();
      break;
    case QEvent::ScreenChangeInternal:
      CheckShellDpi();
      break;
    default:
      break;
  }
  return handled;
}

void ShellWindow::WatchScreen() {
  QWindow* handle = windowHandle();
  if (handle == nullptr || handle == watched_window_) return;
  watched_window_ = handle;
  connect(handle, &QWindow::screenChanged, this, [this](QScreen* screen) {
    WatchScreenScale(screen);
    CheckShellDpi();
  });
  WatchScreenScale(handle->screen());
  CheckShellDpi();
}

void ShellWindow::WatchScreenScale(QScreen* screen) {
  for (const QMetaObject::Connection& watch : screen_watches_) disconnect(watch);
  screen_watches_.clear();
  if (screen == nullptr) return;
  // A scale change on the same screen comes as a change of its DPI.
  screen_watches_.push_back(connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this] { CheckShellDpi(); }));
  screen_watches_.push_back(connect(screen, &QScreen::physicalDotsPerInchChanged, this, [this] { CheckShellDpi(); }));
}

void ShellWindow::CheckShellDpi() {
  if (destroy_requested_ || controls_ == nullptr) return;
  const std::uint32_t dpi = DpiForDevicePixelRatio(devicePixelRatioF());
  if (dpi != state_->window_dpi) HandleShellDpiChanged(this, state_.get(), dpi);
}

void ShellWindow::Dispatch(ShellMessage& message) {
  ShellState* s = state_.get();
  switch (message.id) {
    case kShellMsgThumbnailGeometryChanged:
      OnThumbnailGeometryChanged(this, s);
      break;
    case kShellMsgStreamProcessExited:
      OnStreamWindowProcessExited(this, s);
      break;
    case kShellMsgStreamWindowClosed:
      OnStreamCloseEventSet(this, s);
      break;
    case kShellMsgHostNotice:
      if (auto notice = TakePayload<HostNotice>(message)) OnHostNotice(this, s, *notice);
      break;
    case kShellMsgThumbnailDispatch:
      thumbnail_wall().DispatchPendingStarts(*this, *s);
      break;
    case kShellMsgStreamLaunchResult:
      OnStreamWindowLaunchResult(this, s, TakePayload<StreamWindowLaunchResult>(message));
      break;
    case kShellMsgThumbnailShutdownDone:
      if (thumbnail_wall().FinishShutdown(*this, *s, std::move(message.payload))) {
        DispatchCleanupCompletion(this, s, true);
      }
      break;
    case kShellMsgStreamCleanupDone:
      DispatchCleanupCompletion(this, s, false);
      break;
    case kShellMsgThumbnailCardAction:
      OnThumbnailCardAction(this, s, static_cast<std::int64_t>(message.wparam), message.lparam);
      break;
    case kShellMsgCloudDiskResult:
      page_actions().HandleCloudDiskResult(*this, *s, std::move(message.payload));
      break;
    case kShellMsgStreamQualitySwitched:
      OnStreamQualitySwitched(this, s, message.wparam != 0, message.lparam);
      break;
    case kShellMsgUpdateResult:
      page_actions().HandleUpdateResult(*this, *s, std::move(message.payload));
      break;
    case kShellMsgUpdateProgress:
      page_actions().HandleUpdateProgress(*this, *s, std::move(message.payload));
      break;
    case kShellMsgLoginResult:
      HandleLoginResult(this, s, TakePayload<LoginResult>(message));
      break;
    case kShellMsgRefreshResult:
      HandleAccountRefreshResult(this, s, TakePayload<AccountRefreshResult>(message));
      break;
    default:
      break;
  }
}

void ShellWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const ShellState* s = state_.get();
  ShellPaintContext context;
  context.state = s;
  context.fonts = &fonts_;
  context.dpi = LayoutScaleDpi(*s);
  context.search_edit_exists = controls_->search_edit != nullptr;
  context.phone_edit_rect = ChildRectInParent(controls_->phone_edit);
  context.phone_edit_focused = controls_->phone_edit->hasFocus();
  QLineEdit* second = s->login_mode != 0 ? controls_->sms_code_edit : controls_->password_edit;
  context.second_edit_rect = ChildRectInParent(second);
  context.second_edit_focused = second->hasFocus();
  context.paint_push_target_panel = [this](QPainter& p, std::int32_t dpi, const ShellState& state) {
    page_actions().PaintPushTargetPanel(p, dpi, state);
  };
  // The live previews of the viewport are never painted over.
  const QWidget* viewport = thumbnail_wall().Viewport();
  if (s->active_view == kDashboardView && s->active_page == kDevicePage && viewport != nullptr &&
      viewport->isVisible() && !s->device_viewport_rect.IsEmpty()) {
    const ShellRect& r = s->device_viewport_rect;
    painter.setClipRegion(QRegion(rect()).subtracted(QRegion(r.left, r.top, r.Width(), r.Height())));
  }
  PaintShellContents(painter, {0, 0, width(), height()}, context);
}

void ShellWindow::resizeEvent(QResizeEvent*) {
  if (isMinimized()) return;
  // A new scale often comes with a new size.
  CheckShellDpi();
  OnShellSize(this, state_.get(), isMaximized() ? 2 : 0);
}

void ShellWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    OnShellSize(this, state_.get(), isMinimized() ? 1 : (isMaximized() ? 2 : 0));
  } else if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
    OnShellCaptureChanged(this, state_.get());
  }
  QWidget::changeEvent(event);
}

void ShellWindow::closeEvent(QCloseEvent* event) {
  // The window goes only through the exit sequence, which destroys it once
  // every clean-up has completed.
  event->ignore();
  BeginAppExit(this, state_.get());
}

void ShellWindow::UpdateCursor(WindowHit hit) {
  switch (hit) {
    case WindowHit::kLeft:
    case WindowHit::kRight: setCursor(Qt::SizeHorCursor); break;
    case WindowHit::kTop:
    case WindowHit::kBottom: setCursor(Qt::SizeVerCursor); break;
    case WindowHit::kTopLeft:
    case WindowHit::kBottomRight: setCursor(Qt::SizeFDiagCursor); break;
    case WindowHit::kTopRight:
    case WindowHit::kBottomLeft: setCursor(Qt::SizeBDiagCursor); break;
    default: setCursor(Qt::ArrowCursor); break;
  }
}

void ShellWindow::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    const WindowHit hit = HitTestShellWindow(*state_, p.x(), p.y(), width(), height());
    QWindow* handle = windowHandle();
    if (hit == WindowHit::kCaption) {
      if (handle != nullptr) handle->startSystemMove();
      return;
    }
    if (hit != WindowHit::kClient) {
      if (handle != nullptr) handle->startSystemResize(EdgesFor(hit));
      return;
    }
    if (!OnShellLButtonDown(this, state_.get(), p.x(), p.y())) return;
  }
  QWidget::mousePressEvent(event);
}

void ShellWindow::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (!(event->buttons() & Qt::LeftButton)) UpdateCursor(HitTestShellWindow(*state_, p.x(), p.y(), width(), height()));
  if (OnScrollbarMouseMove(this, state_.get(), p.y())) return;
  QWidget::mouseMoveEvent(event);
}

void ShellWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && EndScrollbarDrag(this, state_.get())) return;
  QWidget::mouseReleaseEvent(event);
}

void ShellWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  // A double click is not a second press; on the title bar it maximises or
  // restores the window.
  const QPoint p = event->position().toPoint();
  if (event->button() == Qt::LeftButton &&
      HitTestShellWindow(*state_, p.x(), p.y(), width(), height()) == WindowHit::kCaption) {
    isMaximized() ? showNormal() : showMaximized();
  }
  event->accept();
}

void ShellWindow::wheelEvent(QWheelEvent* event) {
  const QPoint p = event->position().toPoint();
  if (OnDeviceListWheel(this, state_.get(), event->angleDelta().y(), p.x(), p.y())) {
    event->accept();
    return;
  }
  event->ignore();
}

bool ShellWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
  return QWidget::eventFilter(watched, event);
}

}  // namespace velmora::app
