#include "app/presenters/gl_shaders.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace velmora::presenters {

namespace {

const char* Header(bool gles) {
  return gles ? "#version 300 es\nprecision highp float;\nprecision highp int;\n"
              : "#version 330 core\n";
}

constexpr char kVertexBody[] = R"(
out vec2 v_uv;
void main() {
  // Strip order: bottom-left, top-left, bottom-right, top-right; uv (0,0) is
  // the top-left of the viewport.
  vec2 corner = vec2(float(gl_VertexID >> 1), float(gl_VertexID & 1));
  gl_Position = vec4(corner.x * 2.0 - 1.0, corner.y * 2.0 - 1.0, 0.0, 1.0);
  v_uv = vec2(corner.x, 1.0 - corner.y);
}
)";

constexpr char kFragmentBody[] = R"(
in vec2 v_uv;
out vec4 out_colour;
uniform sampler2D tex_y;
uniform sampler2D tex_u;  // chroma plane, or Cb and Cr interleaved
uniform sampler2D tex_v;
uniform int rotation_quarters;
uniform int debug_view_mode;
uniform int interleaved_chroma;
uniform vec2 visible_uv_scale;
uniform vec4 luma_bounds;    // min uv, max uv of texel centres inside the picture
uniform vec4 chroma_bounds;
uniform mat3 yuv_to_rgb;
uniform vec3 yuv_offset;

vec2 RotateUv(vec2 uv) {
  if (rotation_quarters == 1) return vec2(uv.y, 1.0 - uv.x);
  if (rotation_quarters == 2) return vec2(1.0 - uv.x, 1.0 - uv.y);
  if (rotation_quarters == 3) return vec2(1.0 - uv.y, uv.x);
  return uv;
}

void main() {
  vec2 uv = RotateUv(v_uv) * visible_uv_scale;
  // Linear filtering must never reach the rows and columns a decoder added
  // for alignment: keep the sample inside the picture's texel centres.
  float y = texture(tex_y, clamp(uv, luma_bounds.xy, luma_bounds.zw)).r;
  vec2 chroma_uv = clamp(uv, chroma_bounds.xy, chroma_bounds.zw);
  vec2 cbcr = interleaved_chroma == 1
      ? texture(tex_u, chroma_uv).rg
      : vec2(texture(tex_u, chroma_uv).r, texture(tex_v, chroma_uv).r);
  if (debug_view_mode == 1) {
    out_colour = vec4(y, y, y, 1.0);
    return;
  }
  if (debug_view_mode == 2) {
    out_colour = vec4(cbcr, 0.5, 1.0);
    return;
  }
  vec3 rgb = yuv_to_rgb * (vec3(y, cbcr) - yuv_offset);
  out_colour = vec4(clamp(rgb, 0.0, 1.0), 1.0);
}
)";

}  // namespace

std::string PresenterVertexShaderSource(bool gles) { return std::string(Header(gles)) + kVertexBody; }

std::string PresenterFragmentShaderSource(bool gles) {
  return std::string(Header(gles)) + kFragmentBody;
}

int32_t ReadDebugViewMode() {
  const char* value = std::getenv("VYKRTC_D3D12_DEBUG_VIEW");
  if (value == nullptr) return 0;
  const size_t length = std::strlen(value);
  if (length < 1 || length > 15) return 0;
  if (::strcasecmp(value, "luma") == 0) return 1;
  if (::strcasecmp(value, "uv") == 0 || ::strcasecmp(value, "chroma") == 0) return 2;
  return 0;
}

}  // namespace velmora::presenters
