#include "app/thumbnails/card_geometry.h"

#include <algorithm>

namespace velmora::app {
namespace {

std::int32_t S(std::int32_t value, std::int32_t dpi) { return ScaleForDpi(value, dpi); }

}  // namespace

std::int32_t CardCornerRadius(std::int32_t dpi) { return std::max(1, S(16, dpi) / 2); }
std::int32_t CardRingRadius(std::int32_t dpi) { return CardCornerRadius(dpi) + S(4, dpi); }
std::int32_t CardRingWidth(std::int32_t dpi) { return S(3, dpi); }
std::int32_t CornerDiameter(std::int32_t radius) { return std::max(1, 2 * radius); }

ShellRect CardRingRect(const ShellRect& card, std::int32_t dpi) { return InflateRect(card, S(4, dpi)); }

ShellRect CardLabelRect(const ShellRect& card, std::int32_t dpi, std::size_t label_length) {
  const auto n = static_cast<std::int32_t>(label_length == 0 ? 5 : label_length);
  const std::int32_t width = std::max(S(44, dpi), S(18, dpi) + n * S(6, dpi));
  const std::int32_t left = card.left + S(6, dpi);
  const std::int32_t top = card.top + S(8, dpi);
  return {left, top, left + width, top + S(21, dpi)};
}

ShellRect CardMenuButtonRect(const ShellRect& card, std::int32_t dpi) {
  const std::int32_t right = card.right - S(6, dpi);
  const std::int32_t top = card.top + S(8, dpi);
  return {right - S(24, dpi), top, right, top + S(24, dpi)};
}

ShellRect CardFooterRect(const ShellRect& card, std::int32_t dpi, bool has_subtitle) {
  return {card.left, card.bottom - S(has_subtitle ? 42 : 30, dpi), card.right, card.bottom};
}

ShellRect CardBadgeRect(const ShellRect& card, std::int32_t dpi, std::size_t badge_length) {
  const auto n = static_cast<std::int32_t>(badge_length == 0 ? 2 : badge_length);
  const std::int32_t width = std::max(S(44, dpi), S(18, dpi) + n * S(9, dpi));
  const std::int32_t right = card.right - S(6, dpi);
  const std::int32_t bottom = card.bottom - S(6, dpi);
  return {right - width, bottom - S(22, dpi), right, bottom};
}

bool IsBadgeClickable(const CardBadge& badge) { return badge.kind == 1 && badge.actionable; }

CardHit HitTestThumbnailCard(const ShellRect& card, std::int32_t x, std::int32_t y, std::int32_t dpi,
                             const CardBadge& badge) {
  if (CardMenuButtonRect(card, dpi).Contains(x, y)) return kCardHitMenu;
  if (IsBadgeClickable(badge) && CardBadgeRect(card, dpi, badge.text.size()).Contains(x, y)) return kCardHitBadge;
  return kCardHitNone;
}

std::int32_t CardFrameRotation(const ShellRect& card, std::int32_t width, std::int32_t height,
                               std::int32_t rotation) {
  if (card.IsEmpty() || width <= 0 || height <= 0) return rotation;
  const auto normalise = [](std::int32_t degrees) {
    std::int32_t r = degrees % 360;
    if (r < 0) r += 360;
    return r == 90 || r == 180 || r == 270 ? r : 0;
  };
  const std::int32_t r = normalise(rotation);
  const bool quarter = r == 90 || r == 270;
  const bool frame_landscape = quarter ? width < height : height < width;
  const bool card_landscape = card.Height() < card.Width();
  if (frame_landscape == card_landscape) return rotation;
  return normalise(rotation + 90);
}

ShellRect OffsetRect(const ShellRect& rect, std::int32_t dx, std::int32_t dy) {
  return {rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
}

ShellRect IntersectRects(const ShellRect& a, const ShellRect& b) {
  const ShellRect c{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                    std::min(a.bottom, b.bottom)};
  return c.IsEmpty() ? ShellRect{} : c;
}

ShellRect InflateRect(const ShellRect& rect, std::int32_t by) {
  return {rect.left - by, rect.top - by, rect.right + by, rect.bottom + by};
}

}  // namespace velmora::app
