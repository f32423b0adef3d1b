#pragma once
// Decoded pictures made by hand, as a decoder would hand them over (padded
// line sizes, optionally a surface taller than the picture), and the colours
// a viewer should see.

#include <cstdint>
#include <memory>

#include "vykrtc/decoded_video_frame.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace velmora::presenters::testing {

struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
};

// Quadrants of the picture as decoded (before rotation): top-left red,
// top-right green, bottom-left blue, bottom-right white.
extern const Rgb kQuadrantColours[4];

struct PictureSpec {
  int width = 72;
  int height = 128;
  int surface_height = 0;  // rows allocated; 0 means `height`
  AVPixelFormat format = AV_PIX_FMT_YUV420P;
  AVColorSpace colourspace = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  int rotation = 0;
  uint64_t frame_id = 1;
};

// The four quadrants; rows of the surface below the picture hold magenta
// marker rows a viewer must never see.
vykrtc::DecodedVideoFrame MakeQuadrantFrame(const PictureSpec& spec);
// Red rising to the right, green rising downwards, blue constant: smooth, so
// two ways of scaling it should agree everywhere.
vykrtc::DecodedVideoFrame MakeGradientFrame(const PictureSpec& spec);
// One colour over the whole picture.
vykrtc::DecodedVideoFrame MakeSolidFrame(const PictureSpec& spec, Rgb colour);

// The YCbCr samples an encoder would write for the colour under the matrix
// and range the spec names (BT.709 limited when it names none).
void EncodeRgb(const PictureSpec& spec, Rgb colour, uint8_t* y, uint8_t* cb, uint8_t* cr);

bool Near(Rgb actual, Rgb expected, int tolerance);

}  // namespace velmora::presenters::testing
