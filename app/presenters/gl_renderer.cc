#include "app/presenters/gl_renderer.h"

#include <QCoreApplication>
#include <QOpenGLContextGroup>
#include <QThread>
#include <QWindow>
#include <cstdio>

#include "app/presenters/colour_conversion.h"
#include "app/presenters/gl_shaders.h"
#include "app/presenters/gl_surface_format.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace velmora::presenters {

namespace {

std::string Hex(unsigned int value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// Half a texel inside the picture part of a plane, as min and max uv.
void PlaneBounds(int visible_width, int visible_height, int texture_width, int texture_height,
                 float bounds[4]) {
  bounds[0] = 0.5f / static_cast<float>(texture_width);
  bounds[1] = 0.5f / static_cast<float>(texture_height);
  bounds[2] = (static_cast<float>(visible_width) - 0.5f) / static_cast<float>(texture_width);
  bounds[3] = (static_cast<float>(visible_height) - 0.5f) / static_cast<float>(texture_height);
}

}  // namespace

GlRenderer::GlRenderer(std::shared_ptr<VideoSurface> surface, GlRendererFaults faults)
    : surface_(std::move(surface)), faults_(std::move(faults)), debug_view_mode_(ReadDebugViewMode()) {}

GlRenderer::~GlRenderer() {
  // No wait for the GPU: objects are deleted if the window can still take
  // the context, and go with the context otherwise.
  if (context_ != nullptr) {
    VideoSurface::Use use(*surface_);
    PresenterLog ignored(false);
    std::string error;
    if (use.window() != nullptr) MakeCurrent(use.window(), use.format(), ignored, error);
    DropEverything();
  }
}

GlRenderer::PlaneLayout GlRenderer::LayoutOf(int pixel_format) {
  switch (pixel_format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
      return PlaneLayout::kThreePlanes;
    case AV_PIX_FMT_NV12:
      return PlaneLayout::kInterleavedChroma;
    default:
      return PlaneLayout::kNone;
  }
}

RenderStep GlRenderer::Render(const RenderPass& pass, PresenterLog& log) {
  const AVFrame* picture = pass.frame.picture.get();
  if (picture == nullptr || pass.frame.width <= 0 || pass.frame.height <= 0 ||
      pass.frame.width > picture->width || pass.frame.height > picture->height) {
    return RenderStep{kFailed, "gl_invalid_render_input"};
  }
  const PlaneLayout layout = LayoutOf(picture->format);
  if (layout == PlaneLayout::kNone) {
    return RenderStep{kFailed, "gl_unsupported_pixel_format:" + std::to_string(picture->format)};
  }
  const bool interleaved = layout == PlaneLayout::kInterleavedChroma;
  if (picture->linesize[0] <= 0 || picture->linesize[1] <= 0 ||
      (!interleaved && picture->linesize[2] <= 0) || (interleaved && picture->linesize[1] % 2 != 0)) {
    return RenderStep{kFailed, "gl_unsupported_line_size"};
  }

  VideoSurface::Use use(*surface_);
  if (use.window() == nullptr) return RenderStep{kFailed, "gl_get_client_rect_failed"};
  if (!surface_->Snapshot().exposed) return RenderStep{kNotReady, "gl_surface_not_exposed"};

  std::string error;
  if (!MakeCurrent(use.window(), use.format(), log, error)) return RenderStep{kFailed, error};
  if (!EnsureObjects(TextureShape{layout, picture->width, picture->height}, log, error)) {
    DropEverything();
    return RenderStep{kFailed, "gl_ensure_device_resources_failed:" + error};
  }
  Upload(*picture, layout);
  Draw(pass, *picture);
  const unsigned int draw_error = gl_->glGetError();
  context_->swapBuffers(use.window());
  const unsigned int reset = reset_status_ != nullptr ? reset_status_() : 0;
  if (reset != 0 || !context_->isValid()) {
    DropEverything();
    return RenderStep{kFailed, "gl_context_lost:" + Hex(reset)};
  }
  ReleaseCurrent();
  if (draw_error != GL_NO_ERROR) return RenderStep{kFailed, "gl_draw_failed:" + Hex(draw_error)};
  return RenderStep{};
}

bool GlRenderer::MakeCurrent(QWindow* window, const QSurfaceFormat& format, PresenterLog& log,
                             std::string& error) {
  if (context_ != nullptr && context_->thread() != nullptr &&
      context_->thread() != QThread::currentThread()) {
    // Only a context left on a thread that ended gets here; it cannot be taken.
    log.Add("[gl] context_dropped reason=owned_by_another_thread");
    DeleteObjects();
    context_.reset();
  }
  if (context_ == nullptr) {
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(format);
    if (faults_.fail_step == "context" || !context->create()) {
      error = "gl_create_context_failed";
      return false;
    }
    if (!PresenterGlVersionSupported(context->format())) {
      error = "gl_create_context_failed:version=" + PresenterGlVersionText(context->format());
      return false;
    }
    // The share group is deleted later through the event loop of its
    // thread; a render thread has none and may end, the UI thread's runs.
    if (QCoreApplication::instance() != nullptr) {
      context->shareGroup()->moveToThread(QCoreApplication::instance()->thread());
    }
    context_ = std::move(context);
    log.Add("[gl] context_created version=" + PresenterGlVersionText(context_->format()) +
            " gles=" + (context_->isOpenGLES() ? "1" : "0"));
  } else if (context_->thread() == nullptr) {
    context_->moveToThread(QThread::currentThread());
  }
  if (!context_->makeCurrent(window)) {
    const bool lost = !context_->isValid();
    context_->moveToThread(nullptr);
    DeleteObjects();
    context_.reset();
    error = lost ? "gl_context_lost" : "gl_make_current_failed";
    return false;
  }
  gl_ = context_->extraFunctions();
  if (reset_status_ == nullptr) {
    for (const char* name : {"glGetGraphicsResetStatus", "glGetGraphicsResetStatusKHR",
                             "glGetGraphicsResetStatusARB", "glGetGraphicsResetStatusEXT"}) {
      if (context_->hasExtension("GL_KHR_robustness") || context_->hasExtension("GL_ARB_robustness") ||
          context_->hasExtension("GL_EXT_robustness")) {
        reset_status_ = reinterpret_cast<ResetStatusFunction>(context_->getProcAddress(name));
      }
      if (reset_status_ != nullptr) break;
    }
  }
  return true;
}

void GlRenderer::ReleaseCurrent() {
  if (context_ == nullptr) return;
  context_->doneCurrent();
  // Belongs to no thread until the next pass or reset takes it.
  context_->moveToThread(nullptr);
  gl_ = nullptr;
}

bool GlRenderer::EnsureObjects(const TextureShape& shape, PresenterLog& log, std::string& error) {
  if (shape_.layout != PlaneLayout::kNone && shape_.layout != shape.layout) {
    log.Add("[gl] source_changed recreate=1");
    DeleteObjects();
  }
  if (program_ == 0 && !BuildProgram(error)) return false;
  if (!(shape_ == shape) && !CreateTextures(shape, error)) return false;
  return true;
}

bool GlRenderer::BuildProgram(std::string& error) {
  const bool gles = context_->isOpenGLES();
  auto compile = [&](unsigned int type, const std::string& source) -> unsigned int {
    const unsigned int shader = gl_->glCreateShader(type);
    const char* text = source.c_str();
    gl_->glShaderSource(shader, 1, &text, nullptr);
    gl_->glCompileShader(shader);
    int ok = 0;
    gl_->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == 0) {
      char info[512] = {};
      gl_->glGetShaderInfoLog(shader, sizeof info, nullptr, info);
      error = std::string("gl_compile_shader_failed:") + info;
      gl_->glDeleteShader(shader);
      return 0;
    }
    return shader;
  };
  const unsigned int vertex = compile(GL_VERTEX_SHADER, PresenterVertexShaderSource(gles));
  const unsigned int fragment =
      vertex != 0 ? compile(GL_FRAGMENT_SHADER, PresenterFragmentShaderSource(gles)) : 0;
  if (vertex == 0 || fragment == 0) {
    if (vertex != 0) gl_->glDeleteShader(vertex);
    return false;
  }
  program_ = gl_->glCreateProgram();
  gl_->glAttachShader(program_, vertex);
  gl_->glAttachShader(program_, fragment);
  gl_->glLinkProgram(program_);
  gl_->glDeleteShader(vertex);
  gl_->glDeleteShader(fragment);
  int linked = 0;
  gl_->glGetProgramiv(program_, GL_LINK_STATUS, &linked);
  if (linked == 0 || faults_.fail_step == "program") {
    error = "gl_link_program_failed";
    return false;
  }
  gl_->glUseProgram(program_);
  gl_->glUniform1i(gl_->glGetUniformLocation(program_, "tex_y"), 0);
  gl_->glUniform1i(gl_->glGetUniformLocation(program_, "tex_u"), 1);
  gl_->glUniform1i(gl_->glGetUniformLocation(program_, "tex_v"), 2);
  gl_->glUseProgram(0);
  uniforms_.rotation_quarters = gl_->glGetUniformLocation(program_, "rotation_quarters");
  uniforms_.debug_view_mode = gl_->glGetUniformLocation(program_, "debug_view_mode");
  uniforms_.interleaved_chroma = gl_->glGetUniformLocation(program_, "interleaved_chroma");
  uniforms_.visible_uv_scale = gl_->glGetUniformLocation(program_, "visible_uv_scale");
  uniforms_.luma_bounds = gl_->glGetUniformLocation(program_, "luma_bounds");
  uniforms_.chroma_bounds = gl_->glGetUniformLocation(program_, "chroma_bounds");
  uniforms_.yuv_to_rgb = gl_->glGetUniformLocation(program_, "yuv_to_rgb");
  uniforms_.yuv_offset = gl_->glGetUniformLocation(program_, "yuv_offset");
  // A core profile draws only with a vertex array bound, even an empty one.
  gl_->glGenVertexArrays(1, &vertex_array_);
  return true;
}

bool GlRenderer::CreateTextures(const TextureShape& shape, std::string& error) {
  if (textures_[0] != 0) gl_->glDeleteTextures(3, textures_);
  textures_[0] = textures_[1] = textures_[2] = 0;
  shape_ = TextureShape{};
  while (gl_->glGetError() != GL_NO_ERROR) {
  }
  gl_->glGenTextures(3, textures_);
  const int chroma_width = (shape.width + 1) / 2;
  const int chroma_height = (shape.height + 1) / 2;
  const bool interleaved = shape.layout == PlaneLayout::kInterleavedChroma;
  for (int plane = 0; plane < 3; ++plane) {
    gl_->glBindTexture(GL_TEXTURE_2D, textures_[plane]);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (plane == 0) {
      gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, shape.width, shape.height, 0, GL_RED,
                        GL_UNSIGNED_BYTE, nullptr);
    } else if (plane == 1 && interleaved) {
      gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, chroma_width, chroma_height, 0, GL_RG,
                        GL_UNSIGNED_BYTE, nullptr);
    } else {
      // The third texture of an interleaved picture is never sampled; a
      // one-texel plane keeps the sampler complete.
      const int width = interleaved ? 1 : chroma_width;
      const int height = interleaved ? 1 : chroma_height;
      gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE,
                        nullptr);
    }
  }
  gl_->glBindTexture(GL_TEXTURE_2D, 0);
  const unsigned int created = gl_->glGetError();
  if (created != GL_NO_ERROR || faults_.fail_step == "textures") {
    error = "gl_create_texture_failed:" + Hex(created);
    return false;
  }
  shape_ = shape;
  return true;
}

void GlRenderer::Upload(const AVFrame& picture, PlaneLayout layout) {
  const int chroma_width = (picture.width + 1) / 2;
  const int chroma_height = (picture.height + 1) / 2;
  gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  auto upload = [&](int plane, int width, int height, unsigned int format, int row_length) {
    gl_->glActiveTexture(GL_TEXTURE0 + plane);
    gl_->glBindTexture(GL_TEXTURE_2D, textures_[plane]);
    // Decoded planes are padded: the row length is the line size, not the width.
    gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    gl_->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE,
                         picture.data[plane]);
  };
  upload(0, picture.width, picture.height, GL_RED, picture.linesize[0]);
  if (layout == PlaneLayout::kInterleavedChroma) {
    upload(1, chroma_width, chroma_height, GL_RG, picture.linesize[1] / 2);
  } else {
    upload(1, chroma_width, chroma_height, GL_RED, picture.linesize[1]);
    upload(2, chroma_width, chroma_height, GL_RED, picture.linesize[2]);
  }
  gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void GlRenderer::Draw(const RenderPass& pass, const AVFrame& picture) {
  const ClearColor& clear = pass.settings.clear_color;
  gl_->glBindFramebuffer(GL_FRAMEBUFFER, context_->defaultFramebufferObject());
  gl_->glDisable(GL_DEPTH_TEST);
  gl_->glDisable(GL_BLEND);
  gl_->glDisable(GL_SCISSOR_TEST);
  gl_->glViewport(0, 0, pass.client.width(), pass.client.height());
  gl_->glClearColor(clear.red, clear.green, clear.blue, clear.alpha);
  gl_->glClear(GL_COLOR_BUFFER_BIT);
  // GL counts viewport rows from the bottom.
  gl_->glViewport(pass.drawing.left, pass.client.height() - pass.drawing.bottom,
                  pass.drawing.width(), pass.drawing.height());

  const UvScale scale = ComputeVisibleUvScale(pass.frame.width, pass.frame.height, picture.width,
                                              picture.height);
  float luma[4];
  float chroma[4];
  PlaneBounds(pass.frame.width, pass.frame.height, picture.width, picture.height, luma);
  PlaneBounds((pass.frame.width + 1) / 2, (pass.frame.height + 1) / 2, (picture.width + 1) / 2,
              (picture.height + 1) / 2, chroma);
  const YuvToRgb conversion = YuvToRgbFor(ColourSpecOf(picture));

  gl_->glUseProgram(program_);
  gl_->glUniform1i(uniforms_.rotation_quarters, pass.geometry.quarter_turns);
  gl_->glUniform1i(uniforms_.debug_view_mode, debug_view_mode_);
  gl_->glUniform1i(uniforms_.interleaved_chroma,
                   shape_.layout == PlaneLayout::kInterleavedChroma ? 1 : 0);
  gl_->glUniform2f(uniforms_.visible_uv_scale, scale.x, scale.y);
  gl_->glUniform4fv(uniforms_.luma_bounds, 1, luma);
  gl_->glUniform4fv(uniforms_.chroma_bounds, 1, chroma);
  gl_->glUniformMatrix3fv(uniforms_.yuv_to_rgb, 1, GL_TRUE, conversion.matrix.data());
  gl_->glUniform3fv(uniforms_.yuv_offset, 1, conversion.offset.data());
  for (int plane = 0; plane < 3; ++plane) {
    gl_->glActiveTexture(GL_TEXTURE0 + plane);
    gl_->glBindTexture(GL_TEXTURE_2D, textures_[plane]);
  }
  gl_->glBindVertexArray(vertex_array_);
  gl_->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  gl_->glBindVertexArray(0);
  gl_->glActiveTexture(GL_TEXTURE0);
  gl_->glUseProgram(0);
}

void GlRenderer::FinishPendingWork(bool wait_for_idle, PresenterLog& log) {
  if (!wait_for_idle) {
    log.Add("[gl] reset_wait_for_gpu_idle_skipped");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  bool finished = false;
  if (context_ != nullptr) {
    VideoSurface::Use use(*surface_);
    std::string error;
    if (use.window() != nullptr && MakeCurrent(use.window(), use.format(), log, error)) {
      gl_->glFinish();
      ReleaseCurrent();
      finished = true;
    }
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  // Without a context or a window there is nothing the GPU could still do
  // for this presenter that anyone can wait on.
  log.Add(std::string("[gl] reset_wait_for_gpu_idle_end ok=") + (finished ? "1" : "0") +
          " elapsed_ms=" + std::to_string(elapsed.count()));
}

void GlRenderer::ReleaseDeviceObjects(PresenterLog& log) {
  VideoSurface::Use use(*surface_);
  bool current = false;
  if (context_ != nullptr && use.window() != nullptr) {
    std::string error;
    current = MakeCurrent(use.window(), use.format(), log, error);
  }
  {
    TimedStep step(log, "[gl] reset_textures_end");
    if (current && textures_[0] != 0) gl_->glDeleteTextures(3, textures_);
    textures_[0] = textures_[1] = textures_[2] = 0;
    shape_ = TextureShape{};
  }
  {
    TimedStep step(log, "[gl] reset_vertex_array_end");
    if (current && vertex_array_ != 0) gl_->glDeleteVertexArrays(1, &vertex_array_);
    vertex_array_ = 0;
  }
  {
    TimedStep step(log, "[gl] reset_program_end");
    if (current && program_ != 0) gl_->glDeleteProgram(program_);
    program_ = 0;
  }
  {
    TimedStep step(log, "[gl] reset_context_end");
    if (current) context_->doneCurrent();
    gl_ = nullptr;
    context_.reset();
    reset_status_ = nullptr;
  }
}

void GlRenderer::DropEverything() {
  if (context_ != nullptr && QOpenGLContext::currentContext() == context_.get()) {
    DeleteObjects();
    context_->doneCurrent();
  }
  program_ = vertex_array_ = 0;
  textures_[0] = textures_[1] = textures_[2] = 0;
  shape_ = TextureShape{};
  gl_ = nullptr;
  context_.reset();
  reset_status_ = nullptr;
}

void GlRenderer::DeleteObjects() {
  if (gl_ != nullptr && context_ != nullptr && QOpenGLContext::currentContext() == context_.get()) {
    if (textures_[0] != 0) gl_->glDeleteTextures(3, textures_);
    if (vertex_array_ != 0) gl_->glDeleteVertexArrays(1, &vertex_array_);
    if (program_ != 0) gl_->glDeleteProgram(program_);
  }
  program_ = vertex_array_ = 0;
  textures_[0] = textures_[1] = textures_[2] = 0;
  shape_ = TextureShape{};
}

}  // namespace velmora::presenters
