#include "app/presenters/presenter_core.h"

#include <algorithm>
#include <utility>

#include "base/text_conversion.h"

namespace velmora::presenters {

TimedStep::~TimedStep() {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start_);
  log_.Add(line_ + " elapsed_ms=" + std::to_string(elapsed.count()));
}

PresenterCore::PresenterCore(PresenterKind kind, std::shared_ptr<VideoSurface> surface,
                             std::unique_ptr<PresenterRenderer> renderer)
    : kind_(kind), surface_(std::move(surface)), renderer_(std::move(renderer)) {
  surface_->canvas().SetClearColor(settings_.clear_color);
}

PresenterCore::~PresenterCore() {
  std::lock_guard lock(render_mutex_);
  // Device objects go with the renderer; nothing waits for the GPU here.
  renderer_.reset();
}

bool PresenterCore::SubmitFrame(const vykrtc::DecodedVideoFrame& frame) {
  std::string refusal;
  if (mailbox_.Submit(frame, &refusal)) return true;
  SetLastError(refusal);
  return false;
}

PresenterRenderResult PresenterCore::RenderLatest() {
  PresenterLog log(LoggingEnabled());
  PresenterRenderResult result;
  {
    std::lock_guard lock(render_mutex_);
    RenderUnderLock(result, log);
  }
  Emit(log);
  return result;
}

void PresenterCore::RenderUnderLock(PresenterRenderResult& result, PresenterLog& log) {
  const PresenterSettings settings = Settings();
  TakeRedrawRequest();
  const std::size_t begin_at = log.lines().size();
  std::string begin_line = log.enabled() ? StateLine("render_latest_begin") : std::string();
  const VideoSurface::State state = surface_->Snapshot();
  if (!state.available) {
    result.code = kFailed;
    const std::string failure = std::string(renderer_->error_prefix()) + "get_client_rect_failed";
    result.failure = app::Utf8ToWide(failure);
    LogPass(log, begin_at, std::move(begin_line), failure, std::string());
    return;
  }
  const PixelRect client{0, 0, state.width, state.height};
  const PixelRect content = ContentRect(client, settings.content_insets, renderer_->content_rule());
  uint64_t stream_epoch = 0;
  const std::optional<vykrtc::DecodedVideoFrame> frame = mailbox_.PeekPending(&stream_epoch);
  if (!frame.has_value()) {
    LogPass(log, begin_at, std::move(begin_line), std::string(), std::string());
    return;
  }

  const RotatedFrameGeometry geometry =
      RotateFrameGeometry(frame->width, frame->height, frame->rotation);
  result.frame_id = frame->frame_id;
  result.display_width = geometry.width;
  result.display_height = geometry.height;
  result.rotation = NormalizeRotationDegrees(frame->rotation);
  result.poc = frame->poc;
  result.slice_type = frame->slice_type;
  result.requested_refs = frame->requested_refs;
  result.requested_before = frame->requested_before;
  result.requested_after = frame->requested_after;
  result.refs = frame->refs;
  result.requested_poc = frame->requested_poc;
  result.resolved_poc = frame->resolved_poc;
  result.irap = frame->irap;
  result.idr = frame->idr;

  const RenderPass pass{*frame, client, content,
                        DrawingRect(content, geometry, settings.stretch_to_window), geometry,
                        settings};
  const RenderStep step = renderer_->Render(pass, log);
  result.code = step.code;
  SetLastError(step.code == kPresented ? std::string() : step.error);
  if (step.code == kPresented) mailbox_.MarkPresented(*frame, stream_epoch);
  result.failure = LastError();
  result.needs_recovery = RequiresRendererRecovery(result.failure);
  if (log.enabled()) {
    const std::string failure = app::WideToUtf8(result.failure);
    LogPass(log, begin_at, std::move(begin_line), failure,
            std::string(renderer_->log_tag()) + " render_latest_end result=" + std::to_string(result.code) +
                " failure=" + failure + " pending_frames=" + std::to_string(mailbox_.PendingCount()));
  }
}

void PresenterCore::LogPass(PresenterLog& log, std::size_t begin_at, std::string begin_line,
                            const std::string& failure, std::string end_line) {
  if (!log.enabled()) return;
  const bool new_failure = !failure.empty() && failure != last_pass_failure_;
  last_pass_failure_ = failure;
  if (!new_failure && !PerPassLogging()) return;
  auto& lines = log.lines();
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(std::min(begin_at, lines.size())), std::move(begin_line));
  if (!end_line.empty()) lines.push_back(std::move(end_line));
}

PresenterRenderResult PresenterCore::PaintLatest(QPainter& painter, const PixelRect& target,
                                                 double device_pixel_ratio) {
  if (kind_ != PresenterKind::kSoftware || surface_->has_window()) {
    // A window's presenter draws into its window; painting it elsewhere
    // would fight the window over the drawable's size.
    PresenterRenderResult refused;
    refused.code = kFailed;
    refused.failure = L"paint_target_is_a_window";
    return refused;
  }
  const int32_t width = static_cast<int32_t>(target.width() * device_pixel_ratio + 0.5);
  const int32_t height = static_cast<int32_t>(target.height() * device_pixel_ratio + 0.5);
  surface_->SetGeometry(width, height, device_pixel_ratio);
  PresenterRenderResult result = RenderLatest();
  surface_->canvas().Paint(painter, PixelRect{0, 0, width, height}, device_pixel_ratio,
                           QPointF(target.left, target.top));
  return result;
}

int32_t PresenterCore::WaitForWork(platform::ThreadEvent* stop, platform::ThreadEvent* wake) {
  if (stop == nullptr || wake == nullptr) return 2;
  switch (platform::WaitForAnyEvent({stop, wake, &surface_->change_event()})) {
    case 0:
      return 0;
    case 1:
    case 2:
      return 1;
    default:
      return 2;
  }
}

VideoPointMapping PresenterCore::MapWindowPointToVideo(int32_t x, int32_t y, bool clamp) {
  const VideoSurface::State state = surface_->Snapshot();
  if (!state.available) return VideoPointMapping{};
  const PresenterSettings settings = Settings();
  const PixelRect content = ContentRect(PixelRect{0, 0, state.width, state.height},
                                        settings.content_insets, renderer_->content_rule());
  const PresentedGeometry source = mailbox_.MappingGeometry();
  if (source.width <= 0 || source.height <= 0 || content.width() <= 0 || content.height() <= 0) {
    return VideoPointMapping{};
  }
  return MapPointToVideoRect(content, source.width, source.height, source.rotation, x, y, clamp,
                             settings.stretch_to_window);
}

bool PresenterCore::HasFrame() { return mailbox_.HasFrame(); }

bool PresenterCore::HasPendingFrame() {
  TakeRedrawRequest();
  return mailbox_.HasPending();
}

int32_t PresenterCore::PendingFrameCount() {
  TakeRedrawRequest();
  return mailbox_.PendingCount();
}

PresenterSettings PresenterCore::Settings() const {
  std::lock_guard lock(status_mutex_);
  return settings_;
}

void PresenterCore::SetStretchToWindow(bool stretch) {
  std::lock_guard lock(status_mutex_);
  settings_.stretch_to_window = stretch;
}

void PresenterCore::SetUseWaitableSwapChain(bool use) {
  std::lock_guard lock(status_mutex_);
  settings_.use_waitable_swap_chain = use;
}

void PresenterCore::SetUseVideoProcessor(bool use) {
  std::lock_guard lock(status_mutex_);
  settings_.use_video_processor = use;
}

void PresenterCore::SetContentInsets(const ContentInsets& insets) {
  std::lock_guard lock(status_mutex_);
  settings_.content_insets = insets;
}

void PresenterCore::SetClearColor(const ClearColor& colour) {
  {
    std::lock_guard lock(status_mutex_);
    settings_.clear_color = colour;
  }
  surface_->canvas().SetClearColor(colour);
}

void PresenterCore::SetLogCallback(PresenterLogCallback callback) {
  std::lock_guard lock(status_mutex_);
  log_callback_ = std::move(callback);
}

std::wstring PresenterCore::LastError() const {
  std::lock_guard lock(status_mutex_);
  return last_error_;
}

void PresenterCore::Reset(bool wait_for_gpu_idle) {
  PresenterLog log(LoggingEnabled());
  {
    std::lock_guard lock(render_mutex_);
    const std::string tag(renderer_->log_tag());
    const std::string wait_text = wait_for_gpu_idle ? "1" : "0";
    log.Add(tag + " reset_begin wait_for_gpu_idle=" + wait_text + StateLine(""));
    renderer_->FinishPendingWork(wait_for_gpu_idle, log);
    {
      TimedStep step(log, tag + " reset_presented_frame_state_end");
      mailbox_.Clear();
      surface_->canvas().Clear();
    }
    renderer_->ReleaseDeviceObjects(log);
    SetLastError(std::string());
    log.Add(tag + " reset_end" + StateLine(""));
  }
  Emit(log);
}

void PresenterCore::TakeRedrawRequest() {
  if (surface_->TakeRedrawRequest()) mailbox_.RepostPresented();
}

void PresenterCore::SetLastError(const std::string& error) {
  std::wstring wide = app::Utf8ToWide(error);
  std::lock_guard lock(status_mutex_);
  last_error_ = std::move(wide);
}

void PresenterCore::SetPerPassLogging(bool on) {
  std::lock_guard lock(status_mutex_);
  per_pass_logging_ = on;
}

bool PresenterCore::PerPassLogging() const {
  std::lock_guard lock(status_mutex_);
  return per_pass_logging_;
}

bool PresenterCore::LoggingEnabled() const {
  std::lock_guard lock(status_mutex_);
  return static_cast<bool>(log_callback_);
}

void PresenterCore::Emit(PresenterLog& log) {
  if (log.lines().empty()) return;
  PresenterLogCallback callback;
  {
    std::lock_guard lock(status_mutex_);
    callback = log_callback_;
  }
  if (!callback) return;
  for (const std::string& line : log.lines()) callback(app::Utf8ToWide(line));
}

// " pending_frames=<n> has_device=<0|1> has_surface=<0|1>", after the event
// name when one is given.
std::string PresenterCore::StateLine(const char* event) {
  std::string line;
  if (event[0] != '\0') line = std::string(renderer_->log_tag()) + " " + event;
  const VideoSurface::State state = surface_->Snapshot();
  line += " pending_frames=" + std::to_string(mailbox_.PendingCount());
  line += std::string(" has_device=") + (renderer_->HasDeviceObjects() ? "1" : "0");
  line += std::string(" has_surface=") + (state.available ? "1" : "0");
  return line;
}

}  // namespace velmora::presenters
