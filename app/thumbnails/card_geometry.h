#pragma once
// Where a dashboard card's decorations lie, as pure functions of the card
// rectangle and the DPI (sizes in device-independent pixels, each term
// scaled by itself): the rounded corners, the selection ring, the label pill,
// the menu button, the footer and the lease badge; and the hit test that
// both the card and the shell's mouse handling use.

#include <cstdint>
#include <string>

#include "app/shell_state/shell_rect.h"

namespace velmora::app {

// The lease badge of a card: 0 none, 1 renewal ("续费"), 2 authorised ("授权").
struct CardBadge {
  std::int32_t kind = 0;
  std::wstring text;
  bool actionable = false;  // clickable only with kind 1
  friend bool operator==(const CardBadge&, const CardBadge&) = default;
};

std::int32_t CardCornerRadius(std::int32_t dpi);  // 8 at 96 DPI, at least 1
std::int32_t CardRingRadius(std::int32_t dpi);    // corner radius + 4 DIP
std::int32_t CardRingWidth(std::int32_t dpi);     // 3 DIP
// 2 x radius, at least 1: the ellipse size of a rounded rectangle.
std::int32_t CornerDiameter(std::int32_t radius);

ShellRect CardRingRect(const ShellRect& card, std::int32_t dpi);
// Top left, 21 DIP high, max(44, 18 + 6 n) DIP wide for a label of n units
// (n = 5 when empty).
ShellRect CardLabelRect(const ShellRect& card, std::int32_t dpi, std::size_t label_length);
ShellRect CardMenuButtonRect(const ShellRect& card, std::int32_t dpi);
// 42 DIP high with a subtitle, else 30.
ShellRect CardFooterRect(const ShellRect& card, std::int32_t dpi, bool has_subtitle);
// Bottom right, 22 DIP high, max(44, 18 + 9 n) DIP wide (n = 2 when empty).
ShellRect CardBadgeRect(const ShellRect& card, std::int32_t dpi, std::size_t badge_length);

bool IsBadgeClickable(const CardBadge& badge);

enum CardHit : std::int32_t { kCardHitNone = 0, kCardHitMenu = 1, kCardHitBadge = 2 };

// The menu button first, then a clickable badge; points on a right or bottom
// edge are outside.
CardHit HitTestThumbnailCard(const ShellRect& card, std::int32_t x, std::int32_t y, std::int32_t dpi,
                             const CardBadge& badge);

// The rotation a frame is drawn with on this card: turned by a quarter when
// its shape (after its own rotation) and the card's differ; unchanged for an
// empty card or a frame without size.
std::int32_t CardFrameRotation(const ShellRect& card, std::int32_t width, std::int32_t height,
                               std::int32_t rotation);

ShellRect OffsetRect(const ShellRect& rect, std::int32_t dx, std::int32_t dy);
ShellRect IntersectRects(const ShellRect& a, const ShellRect& b);  // empty (all zero) when they do not meet
ShellRect InflateRect(const ShellRect& rect, std::int32_t by);

}  // namespace velmora::app
