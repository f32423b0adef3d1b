#include "app/presenters/colour_conversion.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace velmora::presenters {

namespace {

struct LumaWeights {
  double kr;
  double kb;
};

LumaWeights WeightsOf(YuvMatrix matrix) {
  switch (matrix) {
    case YuvMatrix::kBt601:
      return {0.299, 0.114};
    case YuvMatrix::kBt2020:
      return {0.2627, 0.0593};
    case YuvMatrix::kSmpte240m:
      return {0.212, 0.087};
    case YuvMatrix::kFcc:
      return {0.30, 0.11};
    case YuvMatrix::kBt709:
      break;
  }
  return {0.2126, 0.0722};
}

}  // namespace

YuvColourSpec ColourSpecOf(const AVFrame& picture) {
  YuvColourSpec spec;
  switch (picture.colorspace) {
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      spec.matrix = YuvMatrix::kBt601;
      break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      spec.matrix = YuvMatrix::kBt2020;
      break;
    case AVCOL_SPC_SMPTE240M:
      spec.matrix = YuvMatrix::kSmpte240m;
      break;
    case AVCOL_SPC_FCC:
      spec.matrix = YuvMatrix::kFcc;
      break;
    default:
      spec.matrix = YuvMatrix::kBt709;
      break;
  }
  // The deprecated "J" formats carry full range in the format itself.
  spec.full_range = picture.color_range == AVCOL_RANGE_JPEG ||
                    picture.format == AV_PIX_FMT_YUVJ420P;
  return spec;
}

YuvToRgb YuvToRgbFor(const YuvColourSpec& spec) {
  const LumaWeights w = WeightsOf(spec.matrix);
  const double kg = 1.0 - w.kr - w.kb;
  // Limited range puts luma on 16..235 and chroma on 16..240 of 255.
  const double luma_scale = spec.full_range ? 1.0 : 255.0 / 219.0;
  const double chroma_scale = spec.full_range ? 1.0 : 255.0 / 224.0;
  const double r_cr = 2.0 * (1.0 - w.kr);
  const double b_cb = 2.0 * (1.0 - w.kb);
  const double g_cb = -2.0 * w.kb * (1.0 - w.kb) / kg;
  const double g_cr = -2.0 * w.kr * (1.0 - w.kr) / kg;
  YuvToRgb result;
  const double rows[3][3] = {{luma_scale, 0.0, r_cr * chroma_scale},
                             {luma_scale, g_cb * chroma_scale, g_cr * chroma_scale},
                             {luma_scale, b_cb * chroma_scale, 0.0}};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      result.matrix[row * 3 + column] = static_cast<float>(rows[row][column]);
    }
  }
  result.offset = {spec.full_range ? 0.0f : 16.0f / 255.0f, 128.0f / 255.0f, 128.0f / 255.0f};
  return result;
}

int SwsColourspaceOf(YuvMatrix matrix) {
  switch (matrix) {
    case YuvMatrix::kBt601:
      return SWS_CS_ITU601;
    case YuvMatrix::kBt2020:
      return SWS_CS_BT2020;
    case YuvMatrix::kSmpte240m:
      return SWS_CS_SMPTE240M;
    case YuvMatrix::kFcc:
      return SWS_CS_FCC;
    case YuvMatrix::kBt709:
      break;
  }
  return SWS_CS_ITU709;
}

}  // namespace velmora::presenters
