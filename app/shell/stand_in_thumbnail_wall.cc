#include "app/shell/stand_in_thumbnail_wall.h"

#include <QPainter>
#include <QWidget>

#include "app/shell/logic/device_helpers.h"
#include "app/shell/pages/device_texts.h"
#include "app/shell/logic/device_selection.h"
#include "app/shell/logic/list_scrolling.h"
#include "app/shell/logic/shell_dpi.h"
#include "app/shell/paint/shell_fonts.h"
#include "app/shell/paint/shell_paint.h"
#include "app/shell/shell_window.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/lease_functions.h"

namespace velmora::app {
namespace {

// Paints the cards of the shown devices; clicks and wheel turns pass through
// to the main window, which routes them.
class StandInViewport : public QWidget {
 public:
  StandInViewport(QWidget* parent, const ShellState* state) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("thumbnail_viewport"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const ShellState& s = *state_;
    const std::int32_t dpi = LayoutScaleDpi(s);
    const QFont label_font = MakeShellFont(12, 600, dpi);
    const QFont name_font = MakeShellFont(13, 600, dpi);
    const QFont lease_font = MakeShellFont(12, 400, dpi);
    painter.fillRect(rect(), ToQColor(0xFEFCFB));
    painter.translate(-origin_.x(), -origin_.y());
    for (std::size_t i = 0; i < s.card_rects_by_device.size() && i < s.account.devices.size(); ++i) {
      const ShellRect& card = s.card_rects_by_device[i];
      if (card.IsEmpty()) continue;
      const DeviceRecord& device = s.account.devices[i];
      const bool selected = IsDeviceSelected(s, device.id);
      const bool primary = static_cast<std::int32_t>(i) == s.primary_index;
      FillRoundRectDip(painter, card, dpi, 0xFFFFFF, selected || primary ? 0x4224FF : 0xF4F0EE, 16);
      const ShellRect picture = i < s.preview_rects_by_device.size() ? s.preview_rects_by_device[i] : card;
      const std::int32_t footer = ScaleForDpi(58, dpi);
      const ShellRect screen = {picture.left + ScaleForDpi(6, dpi), picture.top + ScaleForDpi(6, dpi),
                                picture.right - ScaleForDpi(6, dpi), picture.bottom - footer};
      const LeaseRecord* lease = FindActiveLeaseForDevice(&s, device.id);
      FillRoundRectDip(painter, screen, dpi, lease != nullptr ? 0x3A2F2A : 0xEEE9E6, 0xE4DBD7, 12);
      if (lease == nullptr) {
        DrawTextInRect(painter, screen, L"未租赁", 0x7F6874, kFormatLineCentred, name_font);
      }
      const ShellRect label = {screen.left + ScaleForDpi(8, dpi), screen.top + ScaleForDpi(8, dpi),
                               screen.right - ScaleForDpi(8, dpi), screen.top + ScaleForDpi(28, dpi)};
      DrawTextInRect(painter, label, DeviceCloudNoText(device), lease != nullptr ? 0xFFFFFF : 0x7F6874,
                     kFormatEllipsisLine, label_font);
      const ShellRect name = {picture.left + ScaleForDpi(10, dpi), picture.bottom - footer + ScaleForDpi(6, dpi),
                              picture.right - ScaleForDpi(10, dpi), picture.bottom - footer + ScaleForDpi(28, dpi)};
      DrawTextInRect(painter, name, DeviceDisplayName(device), 0x30232A, kFormatEllipsisLine, name_font);
      const ShellRect lease_line = {name.left, name.bottom, name.right, name.bottom + ScaleForDpi(20, dpi)};
      DrawTextInRect(painter, lease_line, lease != nullptr ? FormatLeaseRemaining(*lease) : L"未租赁", 0x7F6874,
                     kFormatEllipsisLine, lease_font);
    }
  }

 public:
  void set_origin(QPoint origin) { origin_ = origin; }

 private:
  const ShellState* state_;
  QPoint origin_;
};

class StandInThumbnailWall : public ThumbnailWall {
 public:
  void CreateViewport(ShellWindow& window, ShellState& state) override {
    viewport_ = new StandInViewport(&window, &state);
  }
  QWidget* Viewport() const override { return viewport_; }

  void PlaceViewport(ShellWindow&, ShellState& state) override {
    if (viewport_ == nullptr) return;
    const ShellRect& r = state.device_viewport_rect;
    if (!IsDevicePageShown(state) || r.IsEmpty() || state.card_rects_by_device.empty() ||
        state.runtime->session_token.empty() || state.minimized || state.runtime->exit_in_progress) {
      viewport_->hide();
      return;
    }
    viewport_->set_origin(QPoint(r.left, r.top));
    viewport_->setGeometry(r.left, r.top, r.Width(), r.Height());
    viewport_->show();
  }
  void Sync(ShellWindow&, ShellState&) override {}
  void InvalidateViewportArea(ShellWindow&, ShellState&) override {
    if (viewport_ != nullptr && viewport_->isVisible()) viewport_->update();
  }
  void RelayoutCards(ShellWindow& window, ShellState& state) override {
    PlaceViewport(window, state);
    InvalidateViewportArea(window, state);
  }
  void SetCardsSuspended(ShellState&, bool) override {}
  void DispatchPendingStarts(ShellWindow& window, ShellState&) override {
    window.KillShellTimer(kThumbnailDispatchTimer);
  }
  bool HasManager() const override { return false; }
  bool BeginShutdown(ShellWindow&, ShellState& state) override {
    state.runtime->thumbnail_shutdown_pending = false;
    return false;
  }
  bool FinishShutdown(ShellWindow&, ShellState&, std::unique_ptr<ShellMessagePayload>) override { return true; }
  bool StepCardDestroy(ShellWindow& window, ShellState&) override {
    window.KillShellTimer(kThumbnailDestroyTimer);
    return true;
  }
  bool RestartAfterRefresh(ShellWindow& window, ShellState& state) override {
    if (viewport_ == nullptr || state.runtime->exit_in_progress || state.runtime->logout_in_progress) return false;
    InvalidateViewportArea(window, state);
    return true;
  }
  bool RefreshFrameGeometry(ShellState& state) override {
    // No card delivers frames here: only the manual orientation choices
    // count.
    const std::size_t count = state.account.devices.size();
    std::vector<bool> landscape(count, false);
    for (std::size_t i = 0; i < count; ++i) {
      landscape[i] = state.prefs.landscape_thumbnail_modes.count(state.account.devices[i].id) != 0;
    }
    const bool changed = landscape != state.card_landscape_flags || state.thumbnail_frame_widths.size() != count;
    state.card_landscape_flags = std::move(landscape);
    state.thumbnail_frame_widths.assign(count, 0);
    state.thumbnail_frame_heights.assign(count, 0);
    state.thumbnail_frame_rotations.assign(count, 0);
    return changed;
  }
  bool HitTestCardControl(const ShellState&, std::int32_t, std::int32_t, std::int32_t) const override {
    return false;
  }

 private:
  StandInViewport* viewport_ = nullptr;  // a child of the window
};

}  // namespace

std::unique_ptr<ThumbnailWall> MakeStandInThumbnailWall() { return std::make_unique<StandInThumbnailWall>(); }

}  // namespace velmora::app
