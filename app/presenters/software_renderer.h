#pragma once
// The software renderer step: libswscale converts the picture and scales it
// in one pass straight to the size it is drawn at (before its rotation), and
// the surface's canvas keeps it for painting with an exact quarter turn.
// Colours follow the frame's matrix and range as the OpenGL renderer's do.

#include <QImage>
#include <memory>

#include "app/presenters/colour_conversion.h"
#include "app/presenters/presenter_renderer.h"
#include "app/presenters/video_surface.h"

struct SwsContext;

namespace velmora::presenters {

class SoftwareRenderer : public PresenterRenderer {
 public:
  explicit SoftwareRenderer(std::shared_ptr<VideoSurface> surface);
  ~SoftwareRenderer() override;

  std::string_view log_tag() const override { return "[software]"; }
  std::string_view error_prefix() const override { return "sw_"; }
  ContentRectRule content_rule() const override { return ContentRectRule::kAtLeastOnePixel; }
  bool HasDeviceObjects() const override { return scaler_ != nullptr; }

  RenderStep Render(const RenderPass& pass, PresenterLog& log) override;
  void FinishPendingWork(bool wait_for_idle, PresenterLog& log) override;
  void ReleaseDeviceObjects(PresenterLog& log) override;

 private:
  struct ScalerKey {
    int source_width = 0;
    int source_height = 0;
    int source_format = -1;
    int target_width = 0;
    int target_height = 0;
    YuvColourSpec colour;
    friend bool operator==(const ScalerKey&, const ScalerKey&) = default;
  };
  struct ScalerDeleter {
    void operator()(SwsContext* context) const;
  };

  const std::shared_ptr<VideoSurface> surface_;
  std::unique_ptr<SwsContext, ScalerDeleter> scaler_;
  ScalerKey scaler_key_;
  QImage back_image_;  // converted into, then swapped with the canvas's image
};

}  // namespace velmora::presenters
