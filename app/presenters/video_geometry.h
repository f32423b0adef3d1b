#pragma once
// Where a video picture goes in a window and where a window point lands in
// the picture. Both presenters draw with these functions and the window hosts
// map input with them, so a click lands where the user sees the picture.
//
// Rectangles are in the drawable's device pixels, left/top inclusive and
// right/bottom exclusive. Rotations are clockwise degrees.

#include <cstdint>

namespace velmora::presenters {

struct PixelRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct ContentInsets {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  friend bool operator==(const ContentInsets&, const ContentInsets&) = default;
};

// The frame's size as shown, after its rotation.
struct RotatedFrameGeometry {
  int32_t width = 0;
  int32_t height = 0;
  int32_t quarter_turns = 0;  // 0 to 3
  friend bool operator==(const RotatedFrameGeometry&, const RotatedFrameGeometry&) = default;
};

// A window point as a fraction of the drawn picture (x to the right, y down)
// and the picture's size after rotation. The other fields mean nothing when
// `valid` is false.
struct VideoPointMapping {
  double x = 0.0;
  double y = 0.0;
  int32_t width = 0;
  int32_t height = 0;
  bool valid = false;
};

// 0, 90, 180 or 270: 450 gives 90, -90 gives 270, anything else off a quarter
// turn gives 0.
int32_t NormalizeRotationDegrees(int32_t rotation);

RotatedFrameGeometry RotateFrameGeometry(int32_t width, int32_t height, int32_t rotation);

// Largest rectangle of the geometry's aspect inside the target, centred.
PixelRect FitVideoRect(const RotatedFrameGeometry& geometry, const PixelRect& target);

PixelRect EnsureNonEmptyRect(const PixelRect& rect);

// The part of the client area the picture may use once the insets are taken
// off. The two presenters differ when the insets leave nothing: one falls back
// to the whole client area, the other keeps a rectangle of at least one pixel.
enum class ContentRectRule { kWholeClientWhenEmpty, kAtLeastOnePixel };
PixelRect ContentRect(const PixelRect& client, const ContentInsets& insets, ContentRectRule rule);

// The rectangle the picture is drawn into: the content rectangle itself when
// stretching, else the fitted one; never empty.
PixelRect DrawingRect(const PixelRect& content, const RotatedFrameGeometry& geometry, bool stretch);

// Maps a point over the rectangle the picture is drawn into. Outside it the
// mapping is invalid unless `clamp` pulls the point onto its nearest edge.
VideoPointMapping MapPointToDrawnRect(const PixelRect& drawn, const RotatedFrameGeometry& geometry,
                                      int32_t x, int32_t y, bool clamp);

// The same from a target rectangle and the frame as decoded: the picture is
// placed as a presenter would place it with the same stretch setting.
VideoPointMapping MapPointToVideoRect(const PixelRect& target, int32_t frame_width,
                                      int32_t frame_height, int32_t rotation, int32_t x,
                                      int32_t y, bool clamp, bool stretch);

// Decoders hand over surfaces larger than the picture (1088 lines holding
// 1080): the share of each axis that holds the picture, in (0, 1].
struct UvScale {
  float x = 1.0f;
  float y = 1.0f;
};
UvScale ComputeVisibleUvScale(int32_t visible_width, int32_t visible_height, int32_t surface_width,
                              int32_t surface_height);

}  // namespace velmora::presenters
