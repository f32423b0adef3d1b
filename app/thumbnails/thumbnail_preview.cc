#include "app/thumbnails/thumbnail_preview.h"

#include <utility>

#include "app/foundation/shell_log.h"
#include "app/thumbnails/thumbnail_shell_link.h"

namespace velmora::app {

ShellThumbnailPreview::ShellThumbnailPreview(presenters::PresenterKind kind, std::shared_ptr<ThumbnailShellLink> shell)
    : ShellThumbnailPreview(kind, std::move(shell),
                            // The OpenGL presenter belongs to its window and is
                            // made with it; the software presenter paints into
                            // whatever the preview widget gives it.
                            kind == presenters::PresenterKind::kSoftware
                                ? presenters::VideoPresenter::CreateForPainting()
                                : presenters::VideoPresenter()) {}

ShellThumbnailPreview::ShellThumbnailPreview(presenters::PresenterKind kind, std::shared_ptr<ThumbnailShellLink> shell,
                                             presenters::VideoPresenter presenter)
    : kind_(kind),
      shell_(std::move(shell)),
      presenter_(std::move(presenter)),
      presenter_given_(kind == presenters::PresenterKind::kOpenGl && static_cast<bool>(presenter_)) {
  // The card background, also where no video covers the card.
  presenter_.SetStretchToWindow(true);
  presenter_.SetUseWaitableSwapChain(false);
  presenter_.SetClearColor(251.0f / 255.0f, 252.0f / 255.0f, 254.0f / 255.0f, 1.0f);
}

ShellThumbnailPreview::~ShellThumbnailPreview() {
  // Harmless when a teardown step ran already.
  Destroy();
}

ShellThumbnailPreview::Counters ShellThumbnailPreview::counters() const {
  std::lock_guard lock(mutex_);
  Counters c;
  c.submit_count = submit_count_;
  c.render_count = render_count_;
  c.render_requests_posted = render_requests_posted_;
  c.presented_count = presented_count_;
  c.has_frame = has_frame_;
  c.presented = presented_;
  c.suspended = suspended_;
  return c;
}

PreviewEventFacts ShellThumbnailPreview::FactsLocked() const {
  PreviewEventFacts facts;
  facts.device_id = device_id_;
  facts.label_text = label_text_;
  facts.window = reinterpret_cast<std::uintptr_t>(windows_made_ ? this : nullptr);
  facts.has_frame = has_frame_;
  facts.frame_width = frame_width_;
  facts.frame_height = frame_height_;
  facts.frame_rotation = frame_rotation_;
  return facts;
}

CardLayoutValues ShellThumbnailPreview::ValuesLocked() const {
  CardLayoutValues v;
  v.parent = parent_;
  v.host_rect = host_rect_;
  v.card_rect = card_rect_;
  v.dpi = dpi_;
  v.visible = visible_;
  v.selected = selected_;
  v.suspended = suspended_;
  v.label_text = label_text_;
  v.footer_title = footer_title_;
  v.footer_subtitle = footer_subtitle_;
  v.placeholder_caption = placeholder_caption_;
  v.badge = badge_;
  return v;
}

ShellThumbnailPreview::PlaceholderLook ShellThumbnailPreview::PlaceholderLookLocked() const {
  return PlaceholderLook{!has_frame_ || suspended_, dpi_, placeholder_caption_};
}

CardPaintState ShellThumbnailPreview::PaintStateLocked() const {
  CardPaintState s;
  s.dpi = dpi_ == 0 ? 96 : dpi_;
  s.card_rect = card_rect_;
  s.label_text = label_text_;
  s.footer_title = footer_title_;
  s.footer_subtitle = footer_subtitle_;
  s.badge = badge_;
  s.selected = selected_;
  s.show_diagnostics = IsThumbnailDiagEnabled();
  s.has_frame = has_frame_;
  s.presented = presented_;
  s.render_posted = render_posted_;
  s.suspended = suspended_;
  s.device_id = device_id_;
  s.submit_count = submit_count_;
  s.render_count = render_count_;
  FillCardGeometry(s);
  return s;
}

void ShellThumbnailPreview::LogLine(const std::shared_ptr<ShellLogState>& log, const std::wstring& line) {
  ShellLog(log, line);
}

void ShellThumbnailPreview::LogEvent(const PreviewEventFacts& facts, const std::wstring& event,
                                     const std::wstring& extra, const std::wstring& failure_override) {
  std::shared_ptr<ShellLogState> log;
  {
    std::lock_guard lock(mutex_);
    log = log_state_;
  }
  if (!log) return;
  const std::wstring failure = failure_override.empty() ? presenter_.LastError() : failure_override;
  ShellLog(log, BuildPreviewEventLine(event, facts, presenter_.PendingFrameCount(), failure, extra));
}

void ShellThumbnailPreview::ResetPresenters(bool wait_for_gpu_idle) { presenter_.Reset(wait_for_gpu_idle); }

// The card: every call goes to its preview.

ShellThumbnailCard::ShellThumbnailCard(presenters::PresenterKind kind, std::shared_ptr<ThumbnailShellLink> shell)
    : preview_(std::make_shared<ShellThumbnailPreview>(kind, std::move(shell))) {}

ShellThumbnailCard::~ShellThumbnailCard() = default;

void ShellThumbnailCard::ApplyLayout(ShellThumbnailCardLayout layout, bool defer) {
  preview_->ApplyLayout(std::move(layout), defer);
}
void ShellThumbnailCard::UpdatePlacement(const ShellThumbnailCardPlacement& placement, bool defer) {
  preview_->UpdatePlacement(placement, defer);
}
bool ShellThumbnailCard::PlacementMatches(const ShellThumbnailCardPlacement& placement) const {
  return preview_->PlacementMatches(placement);
}
bool ShellThumbnailCard::NeedsRender() const { return preview_->NeedsRender(); }
ShellRect ShellThumbnailCard::HostRect() const { return preview_->HostRect(); }
void ShellThumbnailCard::FlushPendingRedraw(bool allow_window_redraw, bool update_now) {
  preview_->FlushPendingRedraw(allow_window_redraw, update_now);
}
void ShellThumbnailCard::SetSuspended(bool suspended) { preview_->SetSuspended(suspended); }
void ShellThumbnailCard::SubmitFrame(vykrtc::DecodedVideoFrame frame) { preview_->SubmitFrame(std::move(frame)); }
void ShellThumbnailCard::Reset() { preview_->Reset(); }
void ShellThumbnailCard::Shutdown(bool reset_requested) { preview_->Shutdown(reset_requested); }
void ShellThumbnailCard::ResetPresenter() { preview_->ResetPresenter(); }
void ShellThumbnailCard::Destroy() { preview_->Destroy(); }
void ShellThumbnailCard::DeferredDetach() { preview_->DeferredDetach(); }
void ShellThumbnailCard::DeferredFinalize() { preview_->DeferredFinalize(); }

}  // namespace velmora::app
