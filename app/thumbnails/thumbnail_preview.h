#pragma once
// A dashboard card's implementation: two widgets under the thumbnail
// viewport (the host, which paints the chrome and is shaped so that the
// video below shows through, and the preview, into which the presenter
// draws; with the OpenGL kind a third, the cover, hides the preview's window
// until its first picture), one presenter, the card's geometry, texts and
// badge, the render bookkeeping and one mutex.
//
// Widgets are made, changed and deleted on the user-interface thread only and
// held through QPointer (the viewport may delete them first). Frames arrive on
// a media thread; they go to the presenter's one-slot mailbox, and at most one
// render request per card is outstanding, however many frames come while the
// user-interface thread is busy.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QRegion>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include "app/presenters/presenter_records.h"
#include "app/presenters/video_presenter.h"
#include "app/thumbnails/card_chrome_strips.h"
#include "app/thumbnails/card_geometry.h"
#include "app/thumbnails/card_host_region.h"
#include "app/thumbnails/card_layout_change.h"
#include "app/thumbnails/card_painter.h"
#include "app/thumbnails/card_render_pacer.h"
#include "app/thumbnails/thumbnail_card_api.h"
#include "app/thumbnails/thumbnail_diag.h"

class QPainter;

namespace velmora::presenters {
class VideoSurfaceWindow;
}

namespace velmora::app {

class CardRenderPacer;
class CardRenderQueue;
class ThumbnailShellLink;

class ShellThumbnailPreview : public std::enable_shared_from_this<ShellThumbnailPreview> {
 public:
  // The presenter kind of the process's start-up choice; `shell` receives the
  // card actions (may be null).
  ShellThumbnailPreview(presenters::PresenterKind kind, std::shared_ptr<ThumbnailShellLink> shell);
  // With a presenter of the caller's, which the OpenGL kind then keeps in
  // place of the one it would make with its window: lets a test script the
  // render passes.
  ShellThumbnailPreview(presenters::PresenterKind kind, std::shared_ptr<ThumbnailShellLink> shell,
                        presenters::VideoPresenter presenter);
  ~ShellThumbnailPreview();
  ShellThumbnailPreview(const ShellThumbnailPreview&) = delete;
  ShellThumbnailPreview& operator=(const ShellThumbnailPreview&) = delete;

  // Placement and layout (user-interface thread).
  void ApplyLayout(ShellThumbnailCardLayout layout, bool defer);
  void UpdatePlacement(const ShellThumbnailCardPlacement& placement, bool defer);
  bool PlacementMatches(const ShellThumbnailCardPlacement& placement) const;
  bool NeedsRender() const;
  ShellRect HostRect() const;

  // Frames (any thread) and rendering (user-interface thread).
  void SubmitFrame(vykrtc::DecodedVideoFrame frame);
  void RequestRender();
  void RenderLatestFrame();
  // The request's tick will not come (its pacer went): the next frame asks
  // again.
  void ForgetRenderRequest();
  void FlushPendingRedraw(bool allow_window_redraw, bool update_now);
  void RequestRedraw(bool host, bool badge, bool preview);
  void SetSuspended(bool suspended);

  // Teardown steps; ResetPresenter and DeferredFinalize may run anywhere.
  void Shutdown(bool reset_requested);
  void Reset();
  void ResetPresenter();
  void DeferredDetach();
  void DeferredFinalize();
  void Destroy();

  // Hooks of the card's widgets (user-interface thread).
  void PaintPreview(QPainter& painter, const QRect& client);
  void PaintHost(QPainter& painter, const QRect& client);
  // The OpenGL kind's cover: the placeholder, or the card background once a
  // frame waits for its first present.
  void PaintCover(QPainter& painter, const QRect& client);
  // True when a host paint of `region` (host coordinates) would only repeat
  // what the painted preview below drew in the same pass: the region lies on
  // the card and the preview draws the chrome over its picture itself.
  bool HostPaintCoveredByPreview(const QRegion& region) const;
  // The card's own controls under a host point; 0 when none.
  CardHit HitTestHost(int x, int y) const;
  void PostCardAction(CardHit hit);
  void OnPreviewResized();

  // For tests and the benchmark.
  struct Counters {
    std::uint64_t submit_count = 0;
    std::uint64_t render_count = 0;
    std::uint64_t render_requests_posted = 0;
    std::uint64_t presented_count = 0;
    bool has_frame = false;
    bool presented = false;
    bool suspended = false;
  };
  Counters counters() const;
  QWidget* host_widget() const { return host_; }
  QWidget* preview_widget() const { return preview_; }
  QWidget* cover_widget() const { return cover_; }
  presenters::PresenterKind kind() const { return kind_; }

 private:
  struct WidgetBox;

  // Widgets, user-interface thread only.
  bool EnsureWindows(QWidget* parent);
  void ApplyGeometry(bool force_region, bool defer);
  void ParkWidgets();
  // Shows the OpenGL kind's cover while its window has shown no picture
  // since the frame state was last cleared, and hides it after.
  void SyncCover();
  void OnSurfaceExposed();
  void ParkWidgetsIfHere();  // only the user-interface thread touches widgets
  void ArmRenderRetry();
  void DisarmRenderRetry();
  void DeleteWidgets();
  void DropBackgroundCache();
  // Brings the host's chrome layer up to date; the caller holds the state of
  // `revision`.
  void EnsureChromeLayer(const CardPaintState& state, std::uint64_t revision, const QSize& host_size, qreal ratio);
  // The chrome that lies over the card, drawn from cached strips over
  // whatever the preview painted (software kind only).
  void PaintChromeOverCard(QPainter& painter, const QRect& client);
  // Whether the preview's paint draws the chrome over the card, in place of
  // the host's.
  bool PreviewDrawsChrome() const;

  // Whether a paint of the preview area draws the placeholder (no picture
  // yet, or suspended) and how it reads.
  struct PlaceholderLook {
    bool shown = false;
    std::int32_t dpi = 96;
    std::wstring caption;
  };

  // Under mutex_.
  void MarkRedrawPendingLocked(bool host, bool badge, bool preview);
  PlaceholderLook PlaceholderLookLocked() const;
  PreviewEventFacts FactsLocked() const;
  CardLayoutValues ValuesLocked() const;
  CardPaintState PaintStateLocked() const;
  bool TornDownLocked() const { return shutdown_requested_ || destroyed_; }

  void LogEvent(const PreviewEventFacts& facts, const std::wstring& event, const std::wstring& extra = {},
                const std::wstring& failure_override = {});
  void LogLine(const std::shared_ptr<ShellLogState>& log, const std::wstring& line);
  bool ClaimPresenterReset() { return !presenters_reset_.exchange(true); }
  void ResetPresenters(bool wait_for_gpu_idle);
  void RecordRenderResult(const presenters::PresenterRenderResult& result, const PreviewEventFacts& facts);
  // What a render pass decided for its lines, carried to where the picture
  // is drawn (the software kind draws in the preview's next paint).
  struct PaintPass {
    bool pending = false;
    bool log = false;  // the sampled "frame_render" line is due
    std::uint64_t gap = 0;
    PreviewStateFacts state;
  };
  // The lines of a pass that reached the presenter, and its bookkeeping.
  void FinishRenderPass(const presenters::PresenterRenderResult& result, const PreviewEventFacts& facts,
                        PaintPass pass);
  // "[thumb-diag] <event> device_id=<id> badge=<label> <rest>".
  void LogDiagLine(const wchar_t* event, const PreviewEventFacts& facts, const std::wstring& rest);

  const presenters::PresenterKind kind_;
  const std::shared_ptr<ThumbnailShellLink> shell_;
  presenters::VideoPresenter presenter_;  // own lock; never called under mutex_
  const bool presenter_given_;            // the OpenGL kind makes none with its window
  std::atomic<bool> presenters_reset_{false};

  // User-interface thread only.
  QPointer<QWidget> host_;
  QPointer<QWidget> preview_;
  QPointer<QWidget> cover_;  // OpenGL kind
  presenters::VideoSurfaceWindow* surface_window_ = nullptr;  // OpenGL kind; owned by the preview widget
  QPointer<QTimer> retry_timer_;
  PaintPass paint_pass_;
  QPointer<CardRenderPacer> pacer_;  // the viewport's; none: each request renders at once
  QPixmap background_cache_;
  std::uint64_t background_revision_ = 0;
  std::uint64_t background_drawn_revision_ = ~0ull;
  // The plan of the host's shape, and the chrome where that shape lies over
  // the card cut into strips at the screen's pixels, for a card whose top
  // left lies `chrome_strips_offset_` into its pixel.
  HostRegionPlan host_region_plan_;
  std::uint64_t host_region_serial_ = 0;
  std::vector<CardChromeStrip> chrome_strips_;
  std::uint64_t chrome_strips_revision_ = ~0ull;
  std::uint64_t chrome_strips_serial_ = ~0ull;
  QSize chrome_strips_size_;
  qreal chrome_strips_ratio_ = 0;
  QPointF chrome_strips_offset_;

  mutable std::mutex mutex_;  // guards everything below
  QWidget* parent_ = nullptr;
  std::shared_ptr<CardRenderQueue> render_queue_;  // the pacer's; none: each request renders at once
  bool windows_made_ = false;
  ShellRect host_rect_;
  ShellRect card_rect_;  // host coordinates
  bool has_frame_ = false;
  std::int32_t dpi_ = 96;
  std::int32_t frame_width_ = 0;
  std::int32_t frame_height_ = 0;
  std::int32_t frame_rotation_ = 0;
  bool visible_ = false;
  bool selected_ = false;
  std::int64_t device_id_ = 0;
  bool shutdown_requested_ = false;
  bool destroyed_ = false;
  bool suspended_ = false;
  bool redraw_pending_ = false;
  bool redraw_host_ = false;
  bool redraw_badge_ = false;
  bool redraw_preview_ = false;
  bool render_posted_ = false;
  bool retry_timer_armed_ = false;
  bool presented_ = false;
  // The OpenGL window showed a picture since the frame state was last
  // cleared; unlike `presented_`, a new size does not clear it.
  bool picture_shown_ = false;
  std::wstring label_text_;
  std::wstring footer_title_;
  std::wstring footer_subtitle_;
  std::wstring placeholder_caption_;
  CardBadge badge_;
  std::shared_ptr<ShellLogState> log_state_;
  std::uint64_t chrome_revision_ = 0;
  std::uint64_t submit_count_ = 0;
  std::uint64_t render_count_ = 0;
  std::uint64_t render_requests_posted_ = 0;
  std::uint64_t presented_count_ = 0;
  std::uint64_t last_submit_ms_ = 0;
  std::uint64_t last_render_ms_ = 0;
};

// Why a frame cannot be drawn ("submit_invalid_frame_size:0x0", an unknown
// pixel format...); empty for a drawable one.
std::wstring DescribeUndrawableFrame(const vykrtc::DecodedVideoFrame& frame);

// The card the wall keeps per device: a thin owner of its preview.
class ShellThumbnailCard final : public ThumbnailCard {
 public:
  ShellThumbnailCard(presenters::PresenterKind kind, std::shared_ptr<ThumbnailShellLink> shell);
  ~ShellThumbnailCard() override;

  void ApplyLayout(ShellThumbnailCardLayout layout, bool defer) override;
  void UpdatePlacement(const ShellThumbnailCardPlacement& placement, bool defer) override;
  bool PlacementMatches(const ShellThumbnailCardPlacement& placement) const override;
  bool NeedsRender() const override;
  ShellRect HostRect() const override;
  void FlushPendingRedraw(bool allow_window_redraw, bool update_now) override;
  void SetSuspended(bool suspended) override;
  void SubmitFrame(vykrtc::DecodedVideoFrame frame) override;
  void Reset() override;
  void Shutdown(bool reset_requested) override;
  void ResetPresenter() override;
  void Destroy() override;
  void DeferredDetach();
  void DeferredFinalize();

  const std::shared_ptr<ShellThumbnailPreview>& preview() const { return preview_; }

 private:
  std::shared_ptr<ShellThumbnailPreview> preview_;
};

}  // namespace velmora::app
