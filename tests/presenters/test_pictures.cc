#include "tests/presenters/test_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

extern "C" {
#include <libavutil/frame.h>
}

namespace velmora::presenters::testing {

const Rgb kQuadrantColours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

namespace {

const Rgb kMarker{255, 0, 255};

void Weights(AVColorSpace space, double& kr, double& kb) {
  switch (space) {
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      kr = 0.299, kb = 0.114;
      return;
    default:
      kr = 0.2126, kb = 0.0722;
      return;
  }
}

uint8_t Clamp8(double value) {
  return static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(value)), 0, 255));
}

template <typename ColourAt>
vykrtc::DecodedVideoFrame MakeFrame(const PictureSpec& spec, ColourAt colour_at) {
  AVFrame* picture = av_frame_alloc();
  const int surface_height = spec.surface_height > 0 ? spec.surface_height : spec.height;
  picture->width = spec.width;
  picture->height = surface_height;
  picture->format = spec.format;
  picture->colorspace = spec.colourspace;
  picture->color_range = spec.range;
  // 64-byte aligned lines: line sizes larger than the width, as decoders give.
  if (av_frame_get_buffer(picture, 64) < 0) std::abort();
  const bool interleaved = spec.format == AV_PIX_FMT_NV12;
  for (int y = 0; y < surface_height; ++y) {
    for (int x = 0; x < spec.width; ++x) {
      const Rgb colour = y < spec.height ? colour_at(x, y) : kMarker;
      uint8_t luma = 0;
      uint8_t cb = 0;
      uint8_t cr = 0;
      EncodeRgb(spec, colour, &luma, &cb, &cr);
      picture->data[0][y * picture->linesize[0] + x] = luma;
      if (x % 2 == 0 && y % 2 == 0) {
        if (interleaved) {
          uint8_t* row = picture->data[1] + (y / 2) * picture->linesize[1];
          row[x] = cb;
          row[x + 1] = cr;
        } else {
          picture->data[1][(y / 2) * picture->linesize[1] + x / 2] = cb;
          picture->data[2][(y / 2) * picture->linesize[2] + x / 2] = cr;
        }
      }
    }
  }
  vykrtc::DecodedVideoFrame frame;
  frame.width = spec.width;
  frame.height = spec.height;
  frame.rotation = spec.rotation;
  frame.pixel_format = spec.format;
  frame.frame_id = spec.frame_id;
  frame.poc = static_cast<int32_t>(spec.frame_id);
  frame.slice_type = 2;
  frame.picture = std::shared_ptr<const AVFrame>(picture, [](const AVFrame* owned) {
    AVFrame* freed = const_cast<AVFrame*>(owned);
    av_frame_free(&freed);
  });
  return frame;
}

}  // namespace

void EncodeRgb(const PictureSpec& spec, Rgb colour, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  double kr = 0;
  double kb = 0;
  Weights(spec.colourspace, kr, kb);
  const double r = colour.red / 255.0;
  const double g = colour.green / 255.0;
  const double b = colour.blue / 255.0;
  const double luma = kr * r + (1 - kr - kb) * g + kb * b;
  const double pb = (b - luma) / (2 * (1 - kb));
  const double pr = (r - luma) / (2 * (1 - kr));
  const bool full = spec.range == AVCOL_RANGE_JPEG || spec.format == AV_PIX_FMT_YUVJ420P;
  if (full) {
    *y = Clamp8(255 * luma);
    *cb = Clamp8(128 + 255 * pb);
    *cr = Clamp8(128 + 255 * pr);
  } else {
    *y = Clamp8(16 + 219 * luma);
    *cb = Clamp8(128 + 224 * pb);
    *cr = Clamp8(128 + 224 * pr);
  }
}

vykrtc::DecodedVideoFrame MakeQuadrantFrame(const PictureSpec& spec) {
  return MakeFrame(spec, [&spec](int x, int y) {
    const int index = (y >= spec.height / 2 ? 2 : 0) + (x >= spec.width / 2 ? 1 : 0);
    return kQuadrantColours[index];
  });
}

vykrtc::DecodedVideoFrame MakeGradientFrame(const PictureSpec& spec) {
  return MakeFrame(spec, [&spec](int x, int y) {
    return Rgb{40 + 180 * x / std::max(1, spec.width - 1), 40 + 180 * y / std::max(1, spec.height - 1),
               128};
  });
}

vykrtc::DecodedVideoFrame MakeSolidFrame(const PictureSpec& spec, Rgb colour) {
  return MakeFrame(spec, [colour](int, int) { return colour; });
}

bool Near(Rgb actual, Rgb expected, int tolerance) {
  return std::abs(actual.red - expected.red) <= tolerance &&
         std::abs(actual.green - expected.green) <= tolerance &&
         std::abs(actual.blue - expected.blue) <= tolerance;
}

}  // namespace velmora::presenters::testing
