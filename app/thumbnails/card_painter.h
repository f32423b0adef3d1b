#pragma once
// The chrome of a dashboard card drawn with QPainter (always anti-aliased):
// the page colour around the rounded card, the label pill, the menu button
// with its gear, the footer with the device's name and lease time, the
// lease badge, the selection ring and, with diagnostics, an overlay; the
// host's background layer; and the placeholder of a preview without a
// picture. Painters read a snapshot and keep no state.

#include <cstdint>
#include <string>

#include <QColor>
#include <QRect>

#include "app/shell_state/shell_rect.h"
#include "app/thumbnails/card_geometry.h"

class QPainter;

namespace velmora::app {

// Colours of the card, as the GDI values 0x00BBGGRR are written.
QColor ColorFromRef(std::uint32_t colorref, int alpha = 255);
inline constexpr std::uint32_t kCardPageColor = 0xFEFCFB;

// The face that stands in for the system's UI face, and for its fixed one.
inline constexpr char kCardFontFamily[] = "Noto Sans CJK SC";
inline constexpr char kCardMonoFontFamily[] = "DejaVu Sans Mono";

struct CardPaintState {
  std::int32_t dpi = 96;
  ShellRect card_rect;
  ShellRect ring_rect;
  ShellRect label_rect;
  ShellRect menu_button_rect;
  ShellRect footer_rect;
  ShellRect badge_rect;
  std::int32_t corner_radius = 8;
  std::int32_t ring_radius = 12;
  std::int32_t ring_width = 3;
  std::int32_t outline_radius = 8;
  std::wstring label_text;
  std::wstring footer_title;
  std::wstring footer_subtitle;
  CardBadge badge;
  bool selected = false;
  bool show_diagnostics = false;
  bool has_frame = false;
  bool presented = false;
  bool render_posted = false;
  bool suspended = false;
  std::int64_t device_id = 0;
  std::uint64_t submit_count = 0;
  std::uint64_t render_count = 0;
};

// Fills every geometry field from the card rectangle, the DPI and the texts.
void FillCardGeometry(CardPaintState& state);

// The chrome over the client rectangle (the painted widget's rect()).
void PaintThumbnailCard(QPainter& painter, const QRect& client, const CardPaintState& state);
// The host's layer under the chrome: page colour, and the white body with
// its border around the card (inside the ring rectangle).
void PaintCardBackground(QPainter& painter, const QRect& client, const CardPaintState& state);
// A preview without a picture: dark fill, ". . ." and the caption.
void PaintPreviewPlaceholder(QPainter& painter, const QRect& rect, std::int32_t dpi, const std::wstring& caption);

}  // namespace velmora::app
