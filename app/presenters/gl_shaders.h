#pragma once
// The OpenGL presenter's two programs, compiled by the driver at run time.
// The vertex program emits a four-vertex strip over the viewport; the
// fragment program turns the texture coordinate by the frame's quarter turns,
// keeps it inside the picture part of a padded surface, samples the planes
// (three of them, or luma and interleaved chroma) and converts to RGB.

#include <cstdint>
#include <string>

namespace velmora::presenters {

// Sources for GLSL 3.30 core, or GLSL ES 3.00 when `gles`.
std::string PresenterVertexShaderSource(bool gles);
std::string PresenterFragmentShaderSource(bool gles);

// VYKRTC_D3D12_DEBUG_VIEW: "luma" shows the luma plane as grey (1); "uv" or
// "chroma" show the chroma samples (2); anything else the picture (0). The
// value is compared without regard to case and only when 1 to 15 long.
int32_t ReadDebugViewMode();

}  // namespace velmora::presenters
