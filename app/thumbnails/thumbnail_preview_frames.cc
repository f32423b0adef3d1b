// Frames into a card and render passes out of it: the orientation fix-up,
// the hand-over to the presenter's mailbox, one outstanding render request
// per card, the pass itself, the placeholder, redraw requests and suspension.
#include <chrono>
#include <utility>

extern "C" {
#include <libswscale/swscale.h>
}

#include <QCoreApplication>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "app/foundation/shell_log.h"
#include "app/thumbnails/thumbnail_preview.h"

namespace velmora::app {
namespace {

// Render retries of a busy presenter: about one display refresh.
constexpr int kRenderRetryMs = 16;

std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::wstring CountsText(std::uint64_t submits, std::uint64_t renders, std::uint64_t gap) {
  return L"submit_count=" + std::to_wstring(submits) + L" render_count=" + std::to_wstring(renders) + L" gap_ms=" +
         std::to_wstring(gap);
}

}  // namespace

std::wstring DescribeUndrawableFrame(const vykrtc::DecodedVideoFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0) {
    return L"submit_invalid_frame_size:" + std::to_wstring(frame.width) + L"x" + std::to_wstring(frame.height);
  }
  if (!frame.picture) return L"submit_missing_picture:" + std::to_wstring(frame.frame_id);
  if (sws_isSupportedInput(static_cast<AVPixelFormat>(frame.pixel_format)) <= 0) {
    return L"submit_unsupported_format:" + std::to_wstring(frame.pixel_format);
  }
  return {};
}

void ShellThumbnailPreview::SubmitFrame(vykrtc::DecodedVideoFrame frame) {
  ShellRect card;
  PreviewEventFacts before;
  {
    std::lock_guard lock(mutex_);
    if (TornDownLocked()) return;  // the frame's picture is released here
    card = card_rect_;
    before = FactsLocked();
  }
  frame.rotation = CardFrameRotation(card, frame.width, frame.height, frame.rotation);
  const std::int32_t width = frame.width, height = frame.height, rotation = frame.rotation;
  // A picture no presenter can draw never reaches the mailbox: it would
  // replace a good frame and leave the card blank.
  const std::wstring invalid = DescribeUndrawableFrame(frame);
  if (!invalid.empty() || !presenter_.SubmitFrame(frame)) {
    PreviewEventFacts now;
    {
      std::lock_guard lock(mutex_);
      now = before;
      now.label_text = label_text_;
      now.device_id = device_id_;
    }
    LogEvent(now, L"submit_rejected", {}, invalid);
    return;
  }
  const std::uint64_t now_ms = NowMs();
  const bool diagnostics = IsThumbnailDiagEnabled();
  bool log = false, request = false;
  std::uint64_t count = 0, gap = 0, renders = 0;
  PreviewEventFacts facts;
  {
    std::lock_guard lock(mutex_);
    if (TornDownLocked()) return;
    count = submit_count_ + 1;
    gap = last_submit_ms_ == 0 ? 0 : now_ms - last_submit_ms_;
    log = diagnostics && PreviewSampleDue(count, gap);
    last_submit_ms_ = now_ms;
    submit_count_ = count;
    has_frame_ = true;
    frame_width_ = width;
    frame_height_ = height;
    frame_rotation_ = rotation;
    renders = render_count_;
    facts = FactsLocked();
    request = windows_made_ && !suspended_;
  }
  if (log) LogEvent(facts, L"frame_submit", CountsText(count, renders, gap));
  if (request) RequestRender();
}

void ShellThumbnailPreview::RequestRender() {
  std::shared_ptr<CardRenderQueue> queue;
  {
    std::lock_guard lock(mutex_);
    // One request at a time: later frames only replace the mailbox's frame,
    // and the pass that serves the request draws the newest.
    if (TornDownLocked() || render_posted_ || !windows_made_) return;
    render_posted_ = true;
    ++render_requests_posted_;
    queue = render_queue_;
  }
  if (queue && queue->Add(weak_from_this())) return;
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return;
  QMetaObject::invokeMethod(
      application,
      [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        if (self->pacer_) {
          self->pacer_->Enqueue(weak);
        } else {
          self->RenderLatestFrame();
        }
      },
      Qt::QueuedConnection);
}

void ShellThumbnailPreview::RenderLatestFrame() {
  const std::uint64_t now_ms = NowMs();
  const bool diagnostics = IsThumbnailDiagEnabled();
  bool has_frame = false, suspended = false, log_pass = false, render_posted = false, presented = false;
  PreviewEventFacts facts;
  std::uint64_t count = 0, gap = 0, submits = 0;
  {
    std::lock_guard lock(mutex_);
    if (TornDownLocked()) return;
    render_posted = render_posted_;
    render_posted_ = false;
    count = render_count_ + 1;
    gap = last_render_ms_ == 0 ? 0 : now_ms - last_render_ms_;
    log_pass = diagnostics && (count > submit_count_ + 2 || PreviewSampleDue(count, gap));
    last_render_ms_ = now_ms;
    render_count_ = count;
    has_frame = has_frame_;
    suspended = suspended_;
    presented = presented_;
    facts = FactsLocked();
    submits = submit_count_;
  }
  const PreviewStateFacts state{has_frame, presented, render_posted, suspended, submits, count};
  if (!preview_ || !has_frame || suspended || !preview_->isVisible()) {
    DisarmRenderRetry();
    if (diagnostics) {
      const QSize client = preview_ ? preview_->size() : QSize(0, 0);
      LogDiagLine(L"render_skip", facts,
                  std::wstring(L"window_null=") + (preview_ ? L"0" : L"1") + L" visible=" +
                      (preview_ && preview_->isVisible() ? L"1" : L"0") + L" client=" +
                      std::to_wstring(client.width()) + L"x" + std::to_wstring(client.height()) + L" " +
                      PreviewStateSummary(state));
    }
    return;
  }
  if (kind_ == presenters::PresenterKind::kSoftware) {
    // The software pass is the preview's paint, which writes the pass's lines.
    paint_pass_ = PaintPass{true, log_pass, gap, state};
    preview_->update();
    return;
  }
  const presenters::PresenterRenderResult result = presenter_.RenderLatest();
  if (result.code == presenters::kNotReady) {
    ArmRenderRetry();
    return;
  }
  DisarmRenderRetry();
  FinishRenderPass(result, facts, PaintPass{true, log_pass, gap, state});
}

void ShellThumbnailPreview::FinishRenderPass(const presenters::PresenterRenderResult& result,
                                             const PreviewEventFacts& facts, PaintPass pass) {
  RecordRenderResult(result, facts);
  if (result.code == presenters::kPresented) pass.state.presented = true;
  if (result.code == presenters::kPresented && cover_) SyncCover();
  if (IsThumbnailDiagEnabled()) {
    LogDiagLine(L"render_result", facts,
                std::wstring(L"result=") + RenderResultName(result.code) + L" frame_id=" +
                    std::to_wstring(result.frame_id) + L" " + PreviewStateSummary(pass.state));
  }
  if (pass.log && result.code != presenters::kFailed && result.failure.empty()) {
    LogEvent(facts, L"frame_render", CountsText(pass.state.submit_count, pass.state.render_count, pass.gap));
  }
}

void ShellThumbnailPreview::LogDiagLine(const wchar_t* event, const PreviewEventFacts& facts,
                                        const std::wstring& rest) {
  std::shared_ptr<ShellLogState> log;
  {
    std::lock_guard lock(mutex_);
    log = log_state_;
  }
  // The badge field is written even when the card has no label.
  if (log) {
    ShellLog(log, std::wstring(L"[thumb-diag] ") + event + L" device_id=" + std::to_wstring(facts.device_id) +
                      L" badge=" + facts.label_text + L" " + rest);
  }
}

void ShellThumbnailPreview::ForgetRenderRequest() {
  std::lock_guard lock(mutex_);
  render_posted_ = false;
}

void ShellThumbnailPreview::RecordRenderResult(const presenters::PresenterRenderResult& result,
                                               const PreviewEventFacts& facts) {
  if (result.code == presenters::kPresented) {
    std::lock_guard lock(mutex_);
    if (!TornDownLocked()) {
      presented_ = true;
      picture_shown_ = true;
      ++presented_count_;
    }
  }
  if (result.code == presenters::kFailed || !result.failure.empty()) {
    LogEvent(facts, L"render_failure", {}, result.failure);
  }
}

void ShellThumbnailPreview::PaintPreview(QPainter& painter, const QRect& client) {
  PlaceholderLook placeholder;
  PreviewEventFacts facts;
  {
    std::lock_guard lock(mutex_);
    if (TornDownLocked()) return;
    placeholder = PlaceholderLookLocked();
    facts = FactsLocked();
  }
  if (placeholder.shown) {
    PaintPreviewPlaceholder(painter, client, placeholder.dpi, placeholder.caption);
  } else {
    const presenters::PresenterRenderResult result = presenter_.PaintLatest(painter, client);
    // A paint that no render pass asked for (an expose) is a pass of its own
    // for the lines, without a count or a frame line.
    PaintPass pass = std::exchange(paint_pass_, PaintPass{});
    if (!pass.pending && IsThumbnailDiagEnabled()) {
      std::lock_guard lock(mutex_);
      pass.state = PreviewStateFacts{has_frame_, presented_, render_posted_, suspended_, submit_count_, render_count_};
    }
    FinishRenderPass(result, facts, pass);
  }
  PaintChromeOverCard(painter, client);
}

void ShellThumbnailPreview::OnPreviewResized() {
  {
    std::lock_guard lock(mutex_);
    if (TornDownLocked() || !has_frame_ || presented_ || suspended_) return;
  }
  RequestRender();
}

void ShellThumbnailPreview::ArmRenderRetry() {
  {
    std::lock_guard lock(mutex_);
    if (TornDownLocked() || suspended_ || !has_frame_ || retry_timer_armed_) return;
    retry_timer_armed_ = true;
  }
  if (!retry_timer_) {
    retry_timer_ = new QTimer(preview_);
    retry_timer_->setSingleShot(true);
    QObject::connect(retry_timer_, &QTimer::timeout, [weak = weak_from_this()] {
      if (auto self = weak.lock()) {
        self->DisarmRenderRetry();
        self->RenderLatestFrame();
      }
    });
  }
  retry_timer_->start(kRenderRetryMs);
}

void ShellThumbnailPreview::DisarmRenderRetry() {
  bool armed = false;
  {
    std::lock_guard lock(mutex_);
    armed = retry_timer_armed_;
    retry_timer_armed_ = false;
  }
  if (armed && retry_timer_) retry_timer_->stop();
}

void ShellThumbnailPreview::MarkRedrawPendingLocked(bool host, bool badge, bool preview) {
  redraw_pending_ = true;
  redraw_host_ = redraw_host_ || host;
  redraw_badge_ = redraw_badge_ || badge;
  redraw_preview_ = redraw_preview_ || preview;
}

void ShellThumbnailPreview::RequestRedraw(bool host, bool badge, bool preview) {
  {
    std::lock_guard lock(mutex_);
    if (TornDownLocked()) return;
    MarkRedrawPendingLocked(host, badge, preview);
  }
  FlushPendingRedraw(true, true);
}

void ShellThumbnailPreview::FlushPendingRedraw(bool allow_window_redraw, bool update_now) {
  bool host = false, badge = false, preview = false, has_frame = false, suspended = false, presented = false;
  {
    std::lock_guard lock(mutex_);
    if (TornDownLocked() || !redraw_pending_) return;
    host = redraw_host_;
    badge = redraw_badge_;
    preview = redraw_preview_;
    redraw_pending_ = redraw_host_ = redraw_badge_ = redraw_preview_ = false;
    has_frame = has_frame_;
    suspended = suspended_;
    presented = presented_;
  }
  // There is no badge widget: the badge is part of the host's chrome.
  if (allow_window_redraw && (host || badge) && host_) {
    if (update_now) {
      host_->repaint();
    } else {
      host_->update();
    }
  }
  if (!preview || !preview_ || suspended) return;
  if (has_frame) {
    if (IsThumbnailDiagEnabled()) {
      PreviewEventFacts facts;
      PreviewStateFacts state{has_frame, presented, false, suspended, 0, 0};
      {
        std::lock_guard lock(mutex_);
        facts = FactsLocked();
        state.render_pending = render_posted_;
        state.submit_count = submit_count_;
        state.render_count = render_count_;
      }
      LogDiagLine(L"deferred_render_request", facts, PreviewStateSummary(state));
    }
    RequestRender();
  } else if (allow_window_redraw) {
    preview_->update();  // the placeholder
    if (cover_) cover_->update();
  }
}

void ShellThumbnailPreview::SetSuspended(bool suspended) {
  bool changed = false, presented = false, has_frame = false;
  PreviewEventFacts facts;
  {
    std::lock_guard lock(mutex_);
    if (TornDownLocked()) return;
    changed = suspended_ != suspended;
    suspended_ = suspended;
    presented = presented_;
    has_frame = has_frame_;
    facts = FactsLocked();
  }
  if (!changed) return;
  LogEvent(facts, L"suspend_state", std::wstring(L"suspended=") + (suspended ? L"1" : L"0"));
  if (suspended) {
    ParkWidgets();
    return;
  }
  if (!host_ || !preview_) return;
  ApplyGeometry(false, false);
  if (preview_->isVisible()) RequestRedraw(true, true, !(presented && has_frame));
}

}  // namespace velmora::app
