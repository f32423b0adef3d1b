#pragma once
// The OpenGL renderer step. It owns one QOpenGLContext, made on the first
// frame by the thread that renders it and used only while a pass holds the
// render lock: between passes the context is current nowhere and belongs to
// no thread, so a later pass, a reset or the destructor on another thread can
// take it. Every pass uploads the planes straight from the decoded picture
// (glTexSubImage2D with the picture's line sizes), draws one strip, swaps and
// releases the context from the window.
//
// Textures are made again when the picture's size changes, and everything
// when its plane layout (the source) changes. A creation step that fails
// releases what was made and reports a failure that asks for a new renderer.

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <memory>
#include <string>

#include "app/presenters/presenter_renderer.h"
#include "app/presenters/video_surface.h"

struct AVFrame;

namespace velmora::presenters {

// Lets tests make one creation step fail: "context", "program" or "textures".
struct GlRendererFaults {
  std::string fail_step;
};

class GlRenderer : public PresenterRenderer {
 public:
  explicit GlRenderer(std::shared_ptr<VideoSurface> surface, GlRendererFaults faults = {});
  ~GlRenderer() override;

  std::string_view log_tag() const override { return "[gl]"; }
  std::string_view error_prefix() const override { return "gl_"; }
  ContentRectRule content_rule() const override { return ContentRectRule::kWholeClientWhenEmpty; }
  bool HasDeviceObjects() const override { return context_ != nullptr; }

  RenderStep Render(const RenderPass& pass, PresenterLog& log) override;
  void FinishPendingWork(bool wait_for_idle, PresenterLog& log) override;
  void ReleaseDeviceObjects(PresenterLog& log) override;

 private:
  enum class PlaneLayout { kNone, kThreePlanes, kInterleavedChroma };
  struct TextureShape {
    PlaneLayout layout = PlaneLayout::kNone;
    int width = 0;
    int height = 0;
    friend bool operator==(const TextureShape&, const TextureShape&) = default;
  };
  struct Uniforms {
    int rotation_quarters = -1;
    int debug_view_mode = -1;
    int interleaved_chroma = -1;
    int visible_uv_scale = -1;
    int luma_bounds = -1;
    int chroma_bounds = -1;
    int yuv_to_rgb = -1;
    int yuv_offset = -1;
  };
  using ResetStatusFunction = unsigned int (*)();

  static PlaneLayout LayoutOf(int pixel_format);

  // Makes the context (on the first use) current on the window; false with
  // `error` set when that fails, the context then released.
  bool MakeCurrent(QWindow* window, const QSurfaceFormat& format, PresenterLog& log,
                   std::string& error);
  void ReleaseCurrent();
  bool EnsureObjects(const TextureShape& shape, PresenterLog& log, std::string& error);
  bool BuildProgram(std::string& error);
  bool CreateTextures(const TextureShape& shape, std::string& error);
  void Upload(const AVFrame& picture, PlaneLayout layout);
  void Draw(const RenderPass& pass, const AVFrame& picture);
  // Deletes the GL objects (when the context is current here) and the context.
  void DropEverything();
  void DeleteObjects();

  const std::shared_ptr<VideoSurface> surface_;
  const GlRendererFaults faults_;
  const int32_t debug_view_mode_;
  std::unique_ptr<QOpenGLContext> context_;
  QOpenGLExtraFunctions* gl_ = nullptr;  // of context_, valid while it is current
  ResetStatusFunction reset_status_ = nullptr;
  unsigned int program_ = 0;
  unsigned int vertex_array_ = 0;
  unsigned int textures_[3] = {0, 0, 0};
  Uniforms uniforms_;
  TextureShape shape_;
};

}  // namespace velmora::presenters
