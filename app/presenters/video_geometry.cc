#include "app/presenters/video_geometry.h"

#include <algorithm>

namespace velmora::presenters {

int32_t NormalizeRotationDegrees(int32_t rotation) {
  int32_t degrees = rotation % 360;
  if (degrees < 0) degrees += 360;
  return degrees == 90 || degrees == 180 || degrees == 270 ? degrees : 0;
}

RotatedFrameGeometry RotateFrameGeometry(int32_t width, int32_t height, int32_t rotation) {
  const int32_t degrees = NormalizeRotationDegrees(rotation);
  const bool sideways = degrees == 90 || degrees == 270;
  return RotatedFrameGeometry{sideways ? height : width, sideways ? width : height, degrees / 90};
}

PixelRect FitVideoRect(const RotatedFrameGeometry& geometry, const PixelRect& target) {
  const int32_t target_width = target.right - target.left;
  int32_t target_height = target.bottom - target.top;
  if (target_height < 2) target_height = 1;
  const double scale = std::min(static_cast<double>(target_width) / geometry.width,
                                static_cast<double>(target_height) / geometry.height);
  const int32_t fitted_width = std::max(1, static_cast<int32_t>(scale * geometry.width));
  const int32_t fitted_height = std::max(1, static_cast<int32_t>(scale * geometry.height));
  const int32_t left = target.left + (target_width - fitted_width) / 2;
  const int32_t top = target.top + (target_height - fitted_height) / 2;
  return PixelRect{left, top, left + fitted_width, top + fitted_height};
}

PixelRect EnsureNonEmptyRect(const PixelRect& rect) {
  PixelRect result = rect;
  if (result.right <= result.left) result.right = result.left + 1;
  if (result.bottom <= result.top) result.bottom = result.top + 1;
  return result;
}

PixelRect ContentRect(const PixelRect& client, const ContentInsets& insets, ContentRectRule rule) {
  PixelRect inset{client.left + insets.left, client.top + insets.top, client.right - insets.right,
                  client.bottom - insets.bottom};
  if (rule == ContentRectRule::kWholeClientWhenEmpty) {
    return inset.left < inset.right && inset.top < inset.bottom ? inset : client;
  }
  return EnsureNonEmptyRect(inset);
}

PixelRect DrawingRect(const PixelRect& content, const RotatedFrameGeometry& geometry, bool stretch) {
  if (stretch || geometry.width <= 0 || geometry.height <= 0) return EnsureNonEmptyRect(content);
  return EnsureNonEmptyRect(FitVideoRect(geometry, content));
}

VideoPointMapping MapPointToDrawnRect(const PixelRect& drawn, const RotatedFrameGeometry& geometry,
                                      int32_t x, int32_t y, bool clamp) {
  VideoPointMapping mapping;
  if (geometry.width <= 0 || geometry.height <= 0) return mapping;
  const PixelRect v = EnsureNonEmptyRect(drawn);
  const bool inside = x >= v.left && x < v.right && y >= v.top && y < v.bottom;
  if (!inside) {
    if (!clamp) return mapping;
    x = std::min(std::max(x, v.left), v.right - 1);
    y = std::min(std::max(y, v.top), v.bottom - 1);
  }
  const int32_t divisor_width = std::max(1, v.width());
  const int32_t divisor_height = std::max(1, v.height());
  mapping.x = static_cast<double>(x - v.left) / divisor_width;
  mapping.y = static_cast<double>(y - v.top) / divisor_height;
  mapping.width = geometry.width;
  mapping.height = geometry.height;
  mapping.valid = true;
  return mapping;
}

VideoPointMapping MapPointToVideoRect(const PixelRect& target, int32_t frame_width,
                                      int32_t frame_height, int32_t rotation, int32_t x,
                                      int32_t y, bool clamp, bool stretch) {
  if (frame_width <= 0 || frame_height <= 0) return VideoPointMapping{};
  const RotatedFrameGeometry geometry = RotateFrameGeometry(frame_width, frame_height, rotation);
  return MapPointToDrawnRect(DrawingRect(target, geometry, stretch), geometry, x, y, clamp);
}

UvScale ComputeVisibleUvScale(int32_t visible_width, int32_t visible_height, int32_t surface_width,
                              int32_t surface_height) {
  if (visible_width <= 0 || visible_height <= 0 || surface_width <= 0 || surface_height <= 0) {
    return UvScale{};
  }
  auto axis = [](int32_t visible, int32_t surface) {
    const float share = std::clamp(static_cast<float>(visible) / static_cast<float>(surface), 0.0f,
                                   1.0f);
    return share <= 0.0f ? 1.0f : share;
  };
  return UvScale{axis(visible_width, surface_width), axis(visible_height, surface_height)};
}

}  // namespace velmora::presenters
