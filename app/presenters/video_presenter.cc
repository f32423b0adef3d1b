#include "app/presenters/video_presenter.h"

#include <QPainter>
#include <QRect>

#include "app/controller_session/controller_presented_frame.h"
#include "app/presenters/gl_renderer.h"
#include "app/presenters/presenter_core.h"
#include "app/presenters/software_renderer.h"
#include "app/presenters/video_surface_window.h"
#include "platform/thread_event.h"

namespace velmora::presenters {

namespace {

vykrtc::DecodedVideoFrame DecodedFrameOf(const app::ControllerPresentedFrame& presented) {
  vykrtc::DecodedVideoFrame frame;
  frame.width = presented.width;
  frame.height = presented.height;
  frame.rotation = presented.rotation;
  frame.pixel_format = presented.pixel_format;
  frame.timestamp_us = presented.timestamp_us;
  frame.rtp_timestamp = presented.rtp_ts;
  frame.poc = presented.poc;
  frame.slice_type = presented.slice_type;
  frame.requested_refs = presented.requested_refs;
  frame.requested_before = presented.requested_before;
  frame.requested_after = presented.requested_after;
  frame.refs = presented.refs;
  frame.requested_poc = presented.req_poc;
  frame.resolved_poc = presented.resolved_poc;
  frame.irap = presented.irap;
  frame.idr = presented.idr;
  frame.picture = presented.picture;
  frame.frame_id = presented.frame_id;
  return frame;
}

}  // namespace

VideoPresenter::VideoPresenter() = default;
VideoPresenter::~VideoPresenter() = default;
VideoPresenter::VideoPresenter(VideoPresenter&& other) noexcept = default;
VideoPresenter& VideoPresenter::operator=(VideoPresenter&& other) noexcept = default;
VideoPresenter::VideoPresenter(std::unique_ptr<PresenterCore> core) : core_(std::move(core)) {}

VideoPresenter VideoPresenter::CreateForWindow(VideoSurfaceWindow& window) {
  std::shared_ptr<VideoSurface> surface = window.surface();
  std::unique_ptr<PresenterRenderer> renderer;
  if (window.kind() == PresenterKind::kOpenGl) {
    renderer = std::make_unique<GlRenderer>(surface);
  } else {
    renderer = std::make_unique<SoftwareRenderer>(surface);
  }
  return VideoPresenter(
      std::make_unique<PresenterCore>(window.kind(), std::move(surface), std::move(renderer)));
}

VideoPresenter VideoPresenter::CreateForPainting() {
  auto surface = std::make_shared<VideoSurface>(PresenterKind::kSoftware);
  auto renderer = std::make_unique<SoftwareRenderer>(surface);
  return VideoPresenter(std::make_unique<PresenterCore>(PresenterKind::kSoftware,
                                                        std::move(surface), std::move(renderer)));
}

VideoPresenter VideoPresenter::CreateWithRenderer(std::unique_ptr<PresenterRenderer> renderer) {
  return VideoPresenter(std::make_unique<PresenterCore>(
      PresenterKind::kSoftware, std::make_shared<VideoSurface>(PresenterKind::kSoftware), std::move(renderer)));
}

PresenterKind VideoPresenter::kind() const {
  return core_ != nullptr ? core_->kind() : PresenterKind::kSoftware;
}

bool VideoPresenter::SubmitFrame(const vykrtc::DecodedVideoFrame& frame) {
  return core_ != nullptr && core_->SubmitFrame(frame);
}

bool VideoPresenter::SubmitFrame(const app::ControllerPresentedFrame& frame) {
  return core_ != nullptr && core_->SubmitFrame(DecodedFrameOf(frame));
}

PresenterRenderResult VideoPresenter::RenderLatest() {
  return core_ != nullptr ? core_->RenderLatest() : PresenterRenderResult{};
}

PresenterRenderResult VideoPresenter::PaintLatest(QPainter& painter, const QRect& target) {
  if (core_ == nullptr) return PresenterRenderResult{};
  const PixelRect rect{target.left(), target.top(), target.left() + target.width(),
                       target.top() + target.height()};
  const double ratio = painter.device() != nullptr ? painter.device()->devicePixelRatio() : 1.0;
  return core_->PaintLatest(painter, rect, ratio);
}

int32_t VideoPresenter::WaitForWork(platform::ThreadEvent* stop, platform::ThreadEvent* wake) {
  return core_ != nullptr ? core_->WaitForWork(stop, wake) : WaitForWakeOrShutdown(stop, wake);
}

VideoPointMapping VideoPresenter::MapWindowPointToVideo(int32_t x, int32_t y, bool clamp) {
  return core_ != nullptr ? core_->MapWindowPointToVideo(x, y, clamp) : VideoPointMapping{};
}

bool VideoPresenter::HasFrame() { return core_ != nullptr && core_->HasFrame(); }
bool VideoPresenter::HasPendingFrame() { return core_ != nullptr && core_->HasPendingFrame(); }
int32_t VideoPresenter::PendingFrameCount() {
  return core_ != nullptr ? core_->PendingFrameCount() : 0;
}

void VideoPresenter::SetStretchToWindow(bool stretch) {
  if (core_ != nullptr) core_->SetStretchToWindow(stretch);
}
void VideoPresenter::SetUseWaitableSwapChain(bool use) {
  if (core_ != nullptr) core_->SetUseWaitableSwapChain(use);
}
void VideoPresenter::SetUseVideoProcessor(bool use) {
  if (core_ != nullptr) core_->SetUseVideoProcessor(use);
}
void VideoPresenter::SetContentInsets(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (core_ != nullptr) core_->SetContentInsets(ContentInsets{left, top, right, bottom});
}
void VideoPresenter::SetClearColor(float red, float green, float blue, float alpha) {
  if (core_ != nullptr) core_->SetClearColor(ClearColor{red, green, blue, alpha});
}
void VideoPresenter::SetLogCallback(PresenterLogCallback callback) {
  if (core_ != nullptr) core_->SetLogCallback(std::move(callback));
}

void VideoPresenter::SetPerPassLogging(bool on) {
  if (core_ != nullptr) core_->SetPerPassLogging(on);
}
std::wstring VideoPresenter::LastError() const {
  return core_ != nullptr ? core_->LastError() : std::wstring();
}
void VideoPresenter::Reset(bool wait_for_gpu_idle) {
  if (core_ != nullptr) core_->Reset(wait_for_gpu_idle);
}

int32_t WaitForWakeOrShutdown(platform::ThreadEvent* shutdown, platform::ThreadEvent* wake) {
  if (shutdown == nullptr || wake == nullptr) return 2;
  const int index = platform::WaitForAnyEvent({shutdown, wake});
  return index == 0 || index == 1 ? index : 2;
}

}  // namespace velmora::presenters
