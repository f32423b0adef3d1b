#include "app/thumbnails/live_thumbnail_wall.h"

#include <QPointer>

#include "app/foundation/shell_log.h"
#include "app/presenters/presenter_choice.h"
#include "app/shell/logic/shell_dpi.h"
#include "app/shell/shell_window.h"
#include "app/shell_state/shell_state.h"
#include "app/thumbnails/card_geometry.h"
#include "app/thumbnails/thumbnail_entry_points.h"
#include "app/thumbnails/thumbnail_preview.h"
#include "app/thumbnails/thumbnail_viewport.h"
#include "app/thumbnails/thumbnail_wall_predicates.h"
#include "app/service_calls/lease_functions.h"

namespace velmora::app {
namespace {

// A shutdown context on its way back through the window's mailbox.
struct ThumbnailShutdownRecord final : ShellMessagePayload {
  std::unique_ptr<ShellThumbnailShutdownContext> context;
};

// The wall's way to the shell window: posts go through its mailbox (any
// thread; refused once the window closed it), timers and the minimised test
// through the window itself (user-interface thread).
class MailboxShellLink final : public ThumbnailShellLink {
 public:
  MailboxShellLink(ShellWindow& window) : mailbox_(window.shared_mailbox()), window_(&window) {}

  bool WindowAlive() const override { return mailbox_->IsOpen(); }
  bool PostGeometryChanged() override { return mailbox_->Post(kShellMsgThumbnailGeometryChanged); }
  bool PostStartDispatch() override { return mailbox_->Post(kShellMsgThumbnailDispatch); }
  std::unique_ptr<ShellThumbnailShutdownContext> PostShutdownDone(
      std::unique_ptr<ShellThumbnailShutdownContext> context) override {
    auto record = std::make_unique<ThumbnailShutdownRecord>();
    record->context = std::move(context);
    if (mailbox_->PostRecord(kShellMsgThumbnailShutdownDone, record)) return nullptr;
    return std::move(record->context);
  }
  bool PostCardAction(std::int64_t device_id, int action) override {
    return mailbox_->Post(kShellMsgThumbnailCardAction, static_cast<std::uint64_t>(device_id), action);
  }
  void StartTimer(int id, int interval_ms) override {
    if (window_) window_->SetShellTimer(id, interval_ms);
  }
  void StopTimer(int id) override {
    if (window_) window_->KillShellTimer(id);
  }
  bool WindowMinimized() const override { return window_ && window_->isMinimized(); }

 private:
  const std::shared_ptr<ShellMailbox> mailbox_;
  QPointer<ShellWindow> window_;  // user-interface thread only
};

class LiveThumbnailWall final : public ThumbnailWall {
 public:
  explicit LiveThumbnailWall(std::optional<presenters::PresenterKind> kind) : kind_(kind) {}

  void CreateViewport(ShellWindow& window, ShellState& state) override {
    if (viewport_) return;
    if (!kind_) {
      const presenters::PresenterChoice choice = presenters::ChoosePresenterKind({});
      ShellLog(state.log, std::string_view(choice.reason));
      kind_ = choice.kind;
    }
    viewport_ = new ThumbnailViewport(&window);
    state_ = &state;
  }
  QWidget* Viewport() const override { return viewport_; }

  void PlaceViewport(ShellWindow& window, ShellState& state) override {
    if (!viewport_) CreateViewport(window, state);
    const ShellRect& r = state.device_viewport_rect;
    const bool show = IsDevicePageActive(&state) && !r.IsEmpty() && !state.device_filter.filtered_indices.empty();
    if (!show) {
      viewport_->hide();
      return;
    }
    viewport_->setGeometry(r.left, r.top, r.Width(), r.Height());
    // Under the shell's own controls.
    viewport_->lower();
    viewport_->show();
  }
  void Sync(ShellWindow& window, ShellState& state) override { SyncThumbnailManager(Context(window, state)); }
  void InvalidateViewportArea(ShellWindow&, ShellState&) override {}
  void RelayoutCards(ShellWindow& window, ShellState& state) override {
    RelayoutThumbnailCards(Context(window, state));
  }
  void SetCardsSuspended(ShellState& state, bool suspended) override { SetThumbnailCardsSuspended(&state, suspended); }
  void DispatchPendingStarts(ShellWindow& window, ShellState& state) override {
    DispatchPendingThumbnailStarts(Context(window, state));
  }
  bool HasManager() const override {
    return state_ != nullptr && state_->runtime && state_->runtime->thumbnail_manager != nullptr;
  }
  bool BeginShutdown(ShellWindow& window, ShellState& state) override {
    return BeginThumbnailShutdown(Context(window, state));
  }
  bool FinishShutdown(ShellWindow& window, ShellState& state, std::unique_ptr<ShellMessagePayload> record) override {
    std::unique_ptr<ShellThumbnailShutdownContext> context;
    if (auto* shutdown = dynamic_cast<ThumbnailShutdownRecord*>(record.get())) context = std::move(shutdown->context);
    return FinalizeThumbnailShutdown(Context(window, state), std::move(context));
  }
  bool StepCardDestroy(ShellWindow& window, ShellState& state) override {
    return StepThumbnailCardDestroy(Context(window, state));
  }
  bool RestartAfterRefresh(ShellWindow& window, ShellState& state) override {
    return RestartThumbnailsAfterRefresh(Context(window, state));
  }
  bool RefreshFrameGeometry(ShellState& state) override { return RefreshThumbnailFrameGeometry(&state); }
  bool HitTestCardControl(const ShellState& state, std::int32_t device_index, std::int32_t x,
                          std::int32_t y) const override {
    if (device_index < 0 || static_cast<std::size_t>(device_index) >= state.account.devices.size() ||
        static_cast<std::size_t>(device_index) >= state.preview_rects_by_device.size()) {
      return false;
    }
    const velmora::DeviceRecord& device = state.account.devices[static_cast<std::size_t>(device_index)];
    const velmora::LeaseBadge lease = velmora::LeaseBadgeForDevice(&state, device.id);
    const CardBadge badge{lease.kind, lease.text, lease.renew_prompt};
    // The unit the cards were laid out and drawn in.
    const std::int32_t dpi = LayoutScaleDpi(state);
    return HitTestThumbnailCard(state.preview_rects_by_device[static_cast<std::size_t>(device_index)], x, y, dpi,
                                badge) != kCardHitNone;
  }

 private:
  ThumbnailWallContext Context(ShellWindow& window, ShellState& state) {
    if (!link_ || link_window_ != &window) {
      link_ = std::make_shared<MailboxShellLink>(window);
      link_window_ = &window;
    }
    state_ = &state;
    ThumbnailWallContext context;
    context.shell = link_;
    context.state = &state;
    context.viewport = viewport_;
    context.factories.make_card = [kind = kind_.value_or(presenters::PresenterKind::kSoftware), link = link_] {
      return std::make_shared<ShellThumbnailCard>(kind, link);
    };
    context.factories.make_session = [] { return std::make_shared<ShellThumbnailSession>(); };
    return context;
  }

  std::optional<presenters::PresenterKind> kind_;
  QPointer<QWidget> viewport_;
  ShellState* state_ = nullptr;
  std::shared_ptr<MailboxShellLink> link_;
  const ShellWindow* link_window_ = nullptr;
};

}  // namespace

std::unique_ptr<ThumbnailWall> MakeLiveThumbnailWall(std::optional<presenters::PresenterKind> kind) {
  return std::make_unique<LiveThumbnailWall>(kind);
}

}  // namespace velmora::app
