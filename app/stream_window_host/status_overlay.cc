#include "app/stream_window_host/status_overlay.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

#include "app/stream_window_host/paint_helpers.h"

namespace velmora::app::stream_window_host {
namespace {

constexpr int kPillMarginX = 28;
constexpr int kPillMarginY = 15;
constexpr int kPillCorner = 22;

// The pill's and the heading's font: a 30 (28) pixel cell, weight 600.
QFont OverlayFont(int cell_height) {
  QFont font;
  font.setPixelSize(cell_height * 3 / 4);
  font.setWeight(QFont::DemiBold);
  return font;
}

}  // namespace

QRect StatusPillRect(const QRect& client, int text_width, int text_height) {
  const int left = client.left() + (client.width() - text_width - 2 * kPillMarginX) / 2;
  const int top = client.top() + (client.height() - text_height - 2 * kPillMarginY) / 2;
  return {left, top, text_width + 2 * kPillMarginX, text_height + 2 * kPillMarginY};
}

void DrawStatusOverlay(QPainter& painter, const QRect& client, const std::wstring& status_text,
                       const std::wstring& heading) {
  FillSolidRect(painter, client, QPalette().color(QPalette::Base));
  painter.setPen(QColor(25, 25, 25));
  if (!heading.empty()) {
    painter.setFont(OverlayFont(28));
    painter.drawText(QRect(client.left() + 24, client.top() + 80, client.width() - 48, 64),
                     Qt::AlignHCenter | Qt::AlignTop, QString::fromStdWString(heading));
    painter.setFont(QFont());
    painter.setPen(QColor(25, 25, 25));
    painter.drawText(QRect(client.left() + 40, client.top() + 162, client.width() - 80, client.height() - 198),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     QString::fromStdWString(status_text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    return;
  }
  FillVerticalGradient(painter, client, QColor(7, 13, 23), QColor(14, 23, 40));
  const QString text = QString::fromStdWString(status_text.empty() ? std::wstring(kConnectingText) : status_text);
  const QFont font = OverlayFont(30);
  const QFontMetrics metrics(font);
  const QRect pill = StatusPillRect(client, metrics.horizontalAdvance(text), metrics.height());
  FillRoundRect(painter, pill, QColor(19, 27, 42), QColor(43, 59, 85), kPillCorner);
  painter.setFont(font);
  painter.setPen(QColor(240, 243, 250));
  painter.drawText(pill.adjusted(kPillMarginX, kPillMarginY, -kPillMarginX, -kPillMarginY),
                   Qt::AlignCenter | Qt::TextSingleLine, text);
}

}  // namespace velmora::app::stream_window_host
