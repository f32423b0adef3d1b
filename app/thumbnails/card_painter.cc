#include "app/thumbnails/card_painter.h"

#include <algorithm>
#include <cmath>

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "app/thumbnails/card_host_region.h"

namespace velmora::app {
namespace {

std::int32_t S(std::int32_t value, std::int32_t dpi) { return ScaleForDpi(value, dpi); }

QRectF ToRectF(const ShellRect& r, double inset = 0) {
  return QRectF(r.left + inset, r.top + inset, std::max(0, r.Width()) - 2 * inset,
                std::max(0, r.Height()) - 2 * inset);
}

QRect ToRect(const ShellRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

QPainterPath RoundedPath(const QRectF& box, double radius) {
  QPainterPath path;
  if (box.width() <= 0 || box.height() <= 0) return path;
  const double r = std::min(radius, std::min(box.width(), box.height()) / 2);
  if (r <= 0) {
    path.addRect(box);
  } else {
    path.addRoundedRect(box, r, r);
  }
  return path;
}

QFont CardFont(std::int32_t pixels, int weight, const char* family = kCardFontFamily) {
  QFont font(QString::fromLatin1(family));
  font.setPixelSize(std::max(1, pixels));
  font.setWeight(static_cast<QFont::Weight>(weight));
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

// One line, ended with an ellipsis when it does not fit.
void DrawTextLine(QPainter& painter, const QRectF& box, const std::wstring& text, const QFont& font,
                  const QColor& color, Qt::Alignment alignment) {
  if (text.empty() || box.width() <= 0 || box.height() <= 0) return;
  painter.setFont(font);
  painter.setPen(color);
  const QString elided =
      QFontMetrics(font).elidedText(QString::fromStdWString(text), Qt::ElideRight, static_cast<int>(box.width()));
  painter.drawText(box, alignment | Qt::TextSingleLine, elided);
}

// The menu glyph: a gear of eight teeth around a hole.
QPainterPath GearPath(const QRectF& button) {
  const QPointF centre = button.center();
  const double outer = std::min(button.width(), button.height()) * 0.30;
  const double body = outer * 0.72;
  const double hole = outer * 0.32;
  QPainterPath gear;
  gear.setFillRule(Qt::OddEvenFill);
  gear.addEllipse(centre, body, body);
  for (int tooth = 0; tooth < 8; ++tooth) {
    QPainterPath piece;
    const double width = outer * 0.38;
    piece.addRect(QRectF(-width / 2, -outer, width, outer - body * 0.6));
    QTransform turn;
    turn.translate(centre.x(), centre.y());
    turn.rotate(tooth * 45.0);
    gear = gear.united(turn.map(piece));
  }
  QPainterPath centre_hole;
  centre_hole.addEllipse(centre, hole, hole);
  return gear.subtracted(centre_hole);
}

void PaintPill(QPainter& painter, const ShellRect& rect, const QColor& color) {
  // The host's shape rounds the pill on screen; filling the whole rectangle
  // keeps its edge clean against that shape. At a fractional device-pixel
  // ratio an edge may fall inside a pixel, which a shape cut at whole pixels
  // takes in whole: the fill covers every pixel the pill touches, so that no
  // pixel there is half pill and half what lies beneath.
  const QTransform& to_device = painter.deviceTransform();
  if (to_device.type() > QTransform::TxScale || !to_device.isInvertible()) {
    painter.fillRect(ToRect(rect), color);
    return;
  }
  constexpr double kSlack = 1e-6;  // an edge on a pixel boundary stays there
  const QRectF device = to_device.mapRect(QRectF(ToRect(rect)));
  const QRectF whole(QPointF(std::floor(device.left() + kSlack), std::floor(device.top() + kSlack)),
                     QPointF(std::ceil(device.right() - kSlack), std::ceil(device.bottom() - kSlack)));
  painter.fillRect(to_device.inverted().mapRect(whole), color);
}

void PaintFooter(QPainter& painter, const CardPaintState& s) {
  const ShellRect& f = s.footer_rect;
  painter.save();
  painter.setClipPath(RoundedPath(ToRectF(s.card_rect), s.outline_radius));
  QLinearGradient gradient(f.left, f.top, f.left, f.bottom);
  gradient.setColorAt(0, QColor::fromRgba(0xFF1C2535));
  gradient.setColorAt(1, QColor::fromRgba(0xFF080D15));
  painter.fillRect(ToRect(f), gradient);
  painter.setPen(QPen(ColorFromRef(0x45342B, 120), 1.0));
  painter.drawLine(QPointF(f.left, f.top + 0.5), QPointF(f.right, f.top + 0.5));
  const ShellRect strip{f.left + S(10, s.dpi), f.top + S(1, s.dpi), f.right - S(10, s.dpi),
                        f.top + S(1, s.dpi) + S(1, s.dpi)};
  painter.fillPath(RoundedPath(ToRectF(strip), S(1, s.dpi)), ColorFromRef(0x746054, 92));
  const std::int32_t left = f.left + S(9, s.dpi);
  const std::int32_t right = f.right - (s.badge.kind != 0 ? S(58, s.dpi) : S(8, s.dpi));
  QRectF title;
  if (!s.footer_subtitle.empty()) {
    title = QRectF(left, f.top + S(7, s.dpi), right - left, S(15, s.dpi));
  } else {
    title = QRectF(left, f.top + S(1, s.dpi), right - left, f.Height() - 2 * S(1, s.dpi));
  }
  DrawTextLine(painter, title, s.footer_title, CardFont(S(12, s.dpi), QFont::Bold), QColor::fromRgba(0xFFF8FAFF),
               Qt::AlignLeft | Qt::AlignVCenter);
  if (!s.footer_subtitle.empty()) {
    const QRectF subtitle(left, title.bottom(), right - left, f.bottom - S(4, s.dpi) - title.bottom());
    DrawTextLine(painter, subtitle, s.footer_subtitle, CardFont(S(10, s.dpi), QFont::Normal),
                 QColor::fromRgba(0xE8D8DEEA), Qt::AlignLeft | Qt::AlignVCenter);
  }
  painter.restore();
}

void PaintDiagnostics(QPainter& painter, const QRect& client, const CardPaintState& s) {
  const int pen = S(2, s.dpi);
  painter.setBrush(Qt::NoBrush);
  const auto outline = [&](const ShellRect& r, std::uint32_t colour) {
    if (r.IsEmpty() || pen <= 0) return;
    painter.setPen(QPen(ColorFromRef(colour), pen));
    painter.drawRect(ToRect(r));
  };
  outline({client.left(), client.top(), client.right() + 1, client.bottom() + 1}, 0x72C920);
  outline(s.card_rect, 0x4F3BFF);
  outline(s.footer_rect, 0xFF7B1A);
  outline(s.ring_rect, 0x00A3FF);
  if (s.card_rect.IsEmpty()) return;
  const QColor state = ColorFromRef(s.presented ? 0x73D52E : s.has_frame ? 0x2EB0FF : 0x654DFF);
  painter.setPen(QPen(state, pen));
  painter.drawPath(RoundedPath(ToRectF(s.card_rect), s.outline_radius));
  const ShellRect panel = IntersectRects(CardDiagnosticsPanelRect(s.card_rect, s.dpi),
                                         {client.left(), client.top(), client.right() + 1, client.bottom() + 1});
  if (panel.IsEmpty()) return;
  painter.setPen(QPen(state, 1));
  painter.setBrush(ColorFromRef(0x221712));
  painter.drawPath(RoundedPath(ToRectF(panel), S(8, s.dpi) / 2.0));
  const auto bit = [](bool value) { return value ? L"1" : L"0"; };
  const std::wstring first = L"id=" + std::to_wstring(s.device_id) + L" hf=" + bit(s.has_frame) + L" pc=" +
                             bit(s.presented) + L" rq=" + bit(s.render_posted);
  const std::wstring second = L"s=" + std::to_wstring(s.submit_count) + L" r=" + std::to_wstring(s.render_count) +
                              L" susp=" + bit(s.suspended);
  const QFont mono = CardFont(S(9, s.dpi), QFont::DemiBold, kCardMonoFontFamily);
  const QRectF line(panel.left + S(6, s.dpi), panel.top + S(4, s.dpi), panel.Width() - 2 * S(6, s.dpi), S(15, s.dpi));
  DrawTextLine(painter, line, first, mono, state, Qt::AlignLeft | Qt::AlignVCenter);
  DrawTextLine(painter, line.translated(0, S(16, s.dpi)), second, mono, state, Qt::AlignLeft | Qt::AlignVCenter);
}

}  // namespace

QColor ColorFromRef(std::uint32_t colorref, int alpha) {
  return QColor(static_cast<int>(colorref & 0xFF), static_cast<int>((colorref >> 8) & 0xFF),
                static_cast<int>((colorref >> 16) & 0xFF), alpha);
}

void FillCardGeometry(CardPaintState& s) {
  if (s.dpi == 0) s.dpi = 96;
  s.corner_radius = CardCornerRadius(s.dpi);
  s.ring_radius = CardRingRadius(s.dpi);
  s.ring_width = CardRingWidth(s.dpi);
  s.outline_radius = s.corner_radius;
  s.ring_rect = CardRingRect(s.card_rect, s.dpi);
  s.label_rect = CardLabelRect(s.card_rect, s.dpi, s.label_text.size());
  s.menu_button_rect = CardMenuButtonRect(s.card_rect, s.dpi);
  s.footer_rect = CardFooterRect(s.card_rect, s.dpi, !s.footer_subtitle.empty());
  s.badge_rect = CardBadgeRect(s.card_rect, s.dpi, s.badge.text.size());
}

void PaintThumbnailCard(QPainter& painter, const QRect& client, const CardPaintState& s) {
  if (client.width() <= 0 || client.height() <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);

  // Around the card (and under its pills) the page colour.
  QPainterPath surround;
  surround.addRect(client);
  QPainterPath cut = RoundedPath(ToRectF(s.card_rect), s.corner_radius);
  cut.addPath(RoundedPath(ToRectF(s.label_rect), S(10, s.dpi)));
  cut.addPath(RoundedPath(ToRectF(s.menu_button_rect), S(10, s.dpi)));
  if (s.badge.kind != 0) cut.addPath(RoundedPath(ToRectF(s.badge_rect), S(11, s.dpi)));
  painter.fillPath(surround.subtracted(cut), ColorFromRef(kCardPageColor));

  if (!s.label_text.empty()) {
    PaintPill(painter, s.label_rect, ColorFromRef(0x19110C));
    ShellRect text = s.label_rect;
    text.left += S(2, s.dpi);
    DrawTextLine(painter, ToRectF(text), s.label_text, CardFont(S(10, s.dpi), QFont::DemiBold),
                 ColorFromRef(0xFBF8F7), Qt::AlignCenter);
  }
  PaintPill(painter, s.menu_button_rect, ColorFromRef(0x19110C));
  painter.fillPath(GearPath(ToRectF(s.menu_button_rect)), ColorFromRef(0xFBF8F7));

  if (!s.footer_title.empty() || !s.footer_subtitle.empty()) PaintFooter(painter, s);

  if (s.badge.kind != 0 && !s.badge.text.empty()) {
    PaintPill(painter, s.badge_rect, ColorFromRef(s.badge.kind == 1 ? 0x4224FF : 0x251A13));
    DrawTextLine(painter, ToRectF(s.badge_rect), s.badge.text, CardFont(S(11, s.dpi), QFont::DemiBold),
                 ColorFromRef(0xFFFFFF), Qt::AlignCenter);
  }

  if (s.selected && s.ring_width > 0) {
    const ShellRect ring = IntersectRects(s.ring_rect, {client.left(), client.top(), client.right() + 1,
                                                        client.bottom() + 1});
    const double width = std::min<double>(s.ring_width, std::min(ring.Width(), ring.Height()));
    if (width > 0) {
      QPen pen(ColorFromRef(0x4224FF), width);
      pen.setJoinStyle(Qt::RoundJoin);
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
      painter.drawPath(RoundedPath(ToRectF(ring, width / 2), std::max(0.0, s.ring_radius - width / 2)));
    }
  }
  if (s.show_diagnostics) PaintDiagnostics(painter, client, s);
  painter.restore();
}

void PaintCardBackground(QPainter& painter, const QRect& client, const CardPaintState& s) {
  painter.fillRect(client, ColorFromRef(kCardPageColor));
  const ShellRect body =
      IntersectRects(s.ring_rect, {client.left(), client.top(), client.right() + 1, client.bottom() + 1});
  if (s.card_rect.IsEmpty() || body.IsEmpty()) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.fillPath(RoundedPath(ToRectF(body), s.ring_radius), ColorFromRef(0xFFFFFF));
  painter.setPen(QPen(ColorFromRef(0xF1E8E2, 210), 1.0));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(RoundedPath(ToRectF(body, 1.0), s.ring_radius));
  painter.restore();
}

void PaintPreviewPlaceholder(QPainter& painter, const QRect& rect, std::int32_t dpi, const std::wstring& caption) {
  painter.fillRect(rect, ColorFromRef(0x19100B));
  painter.save();
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setFont(CardFont(S(13, dpi), QFont::Normal));
  painter.setPen(ColorFromRef(0x958073));
  painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral(". . ."));
  if (!caption.empty()) {
    const QRectF box(rect.left() + S(10, dpi), rect.top() + S(10, dpi), rect.width() - 2 * S(10, dpi), S(24, dpi));
    DrawTextLine(painter, box, caption, CardFont(S(11, dpi), QFont::DemiBold), ColorFromRef(0xFFF6F2),
                 Qt::AlignLeft | Qt::AlignVCenter);
  }
  painter.restore();
}

}  // namespace velmora::app
