#include "app/presenters/software_renderer.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace velmora::presenters {

void SoftwareRenderer::ScalerDeleter::operator()(SwsContext* context) const {
  sws_freeContext(context);
}

SoftwareRenderer::SoftwareRenderer(std::shared_ptr<VideoSurface> surface)
    : surface_(std::move(surface)) {}

SoftwareRenderer::~SoftwareRenderer() = default;

RenderStep SoftwareRenderer::Render(const RenderPass& pass, PresenterLog& /*log*/) {
  const AVFrame* picture = pass.frame.picture.get();
  if (picture == nullptr || pass.frame.width <= 0 || pass.frame.height <= 0 ||
      pass.frame.width > picture->width || pass.frame.height > picture->height) {
    return RenderStep{kFailed, "sw_invalid_render_input"};
  }
  auto format = static_cast<AVPixelFormat>(picture->format);
  // The deprecated full-range format is the planar one with full range, which
  // ColourSpecOf already says; swscale warns about the old name.
  if (format == AV_PIX_FMT_YUVJ420P) format = AV_PIX_FMT_YUV420P;
  if (sws_isSupportedInput(format) <= 0) {
    return RenderStep{kFailed, "sw_unsupported_pixel_format:" + std::to_string(picture->format)};
  }
  const bool sideways = pass.geometry.quarter_turns % 2 == 1;
  ScalerKey key;
  key.source_width = pass.frame.width;
  key.source_height = pass.frame.height;
  key.source_format = format;
  key.target_width = sideways ? pass.drawing.height() : pass.drawing.width();
  key.target_height = sideways ? pass.drawing.width() : pass.drawing.height();
  key.colour = ColourSpecOf(*picture);

  if (scaler_ == nullptr || !(key == scaler_key_)) {
    scaler_.reset(sws_getContext(key.source_width, key.source_height, format, key.target_width,
                                 key.target_height, AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr,
                                 nullptr, nullptr));
    if (scaler_ == nullptr) {
      return RenderStep{kFailed, "sw_create_scaler_failed:" + std::to_string(picture->format)};
    }
    // swscale assumes BT.601 unless told; the output is full-range RGB.
    const int* coefficients = sws_getCoefficients(SwsColourspaceOf(key.colour.matrix));
    sws_setColorspaceDetails(scaler_.get(), coefficients, key.colour.full_range ? 1 : 0,
                             coefficients, 1, 0, 1 << 16, 1 << 16);
    scaler_key_ = key;
  }
  // AV_PIX_FMT_RGB32 is laid out in memory as QImage::Format_RGB32.
  if (back_image_.width() != key.target_width || back_image_.height() != key.target_height) {
    back_image_ = QImage(key.target_width, key.target_height, QImage::Format_RGB32);
  }
  uint8_t* const target_planes[4] = {back_image_.bits(), nullptr, nullptr, nullptr};
  const int target_strides[4] = {static_cast<int>(back_image_.bytesPerLine()), 0, 0, 0};
  const int rows = sws_scale(scaler_.get(), picture->data, picture->linesize, 0, key.source_height,
                             target_planes, target_strides);
  if (rows <= 0) return RenderStep{kFailed, "sw_scale_failed"};

  CanvasPlacement placement;
  placement.client = pass.client;
  placement.drawing = pass.drawing;
  placement.geometry = pass.geometry;
  placement.insets = pass.settings.content_insets;
  placement.rule = content_rule();
  placement.stretch = pass.settings.stretch_to_window;
  surface_->canvas().Publish(back_image_, placement);
  surface_->RequestRepaint();
  return RenderStep{};
}

void SoftwareRenderer::FinishPendingWork(bool /*wait_for_idle*/, PresenterLog& log) {
  // Conversions finish inside the pass: there is never work in flight.
  log.Add(std::string(log_tag()) + " reset_wait_for_gpu_idle_skipped");
}

void SoftwareRenderer::ReleaseDeviceObjects(PresenterLog& log) {
  TimedStep step(log, std::string(log_tag()) + " reset_scaler_end");
  scaler_.reset();
  scaler_key_ = ScalerKey{};
  back_image_ = QImage();
}

}  // namespace velmora::presenters
