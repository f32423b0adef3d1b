#include "app/stream_window_host/title_bar.h"

#include <QMouseEvent>
#include <QPainter>

#include "app/stream_window_host/paint_helpers.h"

namespace velmora::app::stream_window_host {
namespace {

constexpr int kSideBarWidth = 46;
constexpr int kBarOverlap = 5;
constexpr int kButtonSize = 26;

QFont BarFont(int pixel_height, QFont::Weight weight) {
  QFont font;
  font.setPixelSize(pixel_height);
  font.setWeight(weight);
  return font;
}

void DrawLine(QPainter& painter, const QColor& colour, int width, QPointF from, QPointF to) {
  painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(from, to);
}

}  // namespace

TitleBar::TitleBar(QWidget* parent, std::function<void(Action)> on_action)
    : QWidget(parent), on_action_(std::move(on_action)) {
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TitleBar::SetTexts(std::wstring title, std::wstring subtitle) {
  title_ = std::move(title);
  subtitle_ = std::move(subtitle);
  update();
}

QRect TitleBar::CloseButtonRect(const QRect& bar) {
  const int left = bar.x() + bar.width() + (kSideBarWidth - kButtonSize) / 2 - kSideBarWidth;
  const int top = bar.y() + (bar.height() - kButtonSize) / 2;
  return {left, top, kButtonSize, kButtonSize};
}

QRect TitleBar::MinimizeButtonRect(const QRect& bar) {
  const QRect close = CloseButtonRect(bar);
  return {close.left() - 8 - kButtonSize, close.top(), kButtonSize, kButtonSize};
}

int TitleBar::HitTest(const QRect& bar, const QPoint& point) {
  if (CloseButtonRect(bar).contains(point)) return kCloseButton;
  if (MinimizeButtonRect(bar).contains(point)) return kMinimizeButton;
  return kNoButton;
}

void TitleBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect bar = rect();
  const int x0 = bar.width() - kSideBarWidth + kBarOverlap;
  FillSolidRect(painter, QRect(0, 0, x0, bar.height()), Qt::white);
  FillSolidRect(painter, QRect(x0, 0, bar.width() - x0, bar.height()), QColor(251, 252, 253));
  FillSolidRect(painter, QRect(x0, 8, 1, std::max(0, bar.height() - 16)), QColor(235, 238, 242));

  const QRect badge(12, 6, 38, 24);
  FillRoundRect(painter, badge, QColor(232, 54, 86), QColor(210, 38, 70), 10);
  painter.setFont(BarFont(13, QFont::DemiBold));
  painter.setPen(Qt::white);
  painter.drawText(badge, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("VYK"));

  const QRect minimize = MinimizeButtonRect(bar);
  const QRect close = CloseButtonRect(bar);
  const int text_left = badge.right() + 1 + 9;
  const int text_width = std::max(0, minimize.left() - 10 - text_left);
  const QFontMetrics title_metrics(BarFont(13, QFont::DemiBold));
  painter.setPen(QColor(42, 35, 48));
  painter.drawText(QRect(text_left, 4, text_width, 15), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   title_metrics.elidedText(QString::fromStdWString(title_), Qt::ElideRight, text_width));
  painter.setFont(BarFont(9, QFont::Normal));
  const QFontMetrics subtitle_metrics(painter.font());
  painter.setPen(QColor(107, 114, 128));
  painter.drawText(QRect(text_left, 19, text_width, 13), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   subtitle_metrics.elidedText(QString::fromStdWString(subtitle_), Qt::ElideRight, text_width));

  const bool min_pressed = pressed_ == kMinimizeButton;
  const bool min_hover = hover_ == kMinimizeButton;
  FillRoundRect(painter, minimize,
                min_pressed ? QColor(234, 242, 255) : min_hover ? QColor(243, 247, 255) : QColor(Qt::white),
                min_pressed ? QColor(201, 218, 242) : min_hover ? QColor(216, 229, 247) : QColor(229, 231, 236), 9);
  const QColor min_ink = min_pressed || min_hover ? QColor(255, 36, 66) : QColor(75, 85, 99);
  const double min_y = minimize.top() + minimize.height() * 2.0 / 3.0;
  painter.setRenderHint(QPainter::Antialiasing, true);
  DrawLine(painter, min_ink, 2, QPointF(minimize.left() + 8, min_y), QPointF(minimize.right() + 1 - 8, min_y));

  const bool close_pressed = pressed_ == kCloseButton;
  const bool close_hover = hover_ == kCloseButton;
  FillRoundRect(painter, close,
                close_pressed ? QColor(217, 31, 57) : close_hover ? QColor(255, 240, 244) : QColor(Qt::white),
                close_pressed ? QColor(197, 28, 52) : close_hover ? QColor(241, 212, 222) : QColor(229, 231, 236), 9);
  const QColor close_ink =
      close_pressed ? QColor(Qt::white) : close_hover ? QColor(255, 36, 66) : QColor(75, 85, 99);
  const double inset = close.width() / 3.0;
  const QRectF cross = QRectF(close).adjusted(inset, inset, -inset, -inset);
  DrawLine(painter, close_ink, 2, cross.topLeft(), cross.bottomRight());
  DrawLine(painter, close_ink, 2, cross.topRight(), cross.bottomLeft());
  painter.setRenderHint(QPainter::Antialiasing, false);

  FillSolidRect(painter, QRect(0, bar.height() - 1, bar.width(), 1), QColor(230, 233, 238));
}

void TitleBar::mouseMoveEvent(QMouseEvent* event) {
  const int hit = HitTest(rect(), event->position().toPoint());
  if (hit != hover_) {
    hover_ = hit;
    update();
  }
}

void TitleBar::leaveEvent(QEvent*) {
  hover_ = kNoButton;
  pressed_ = kNoButton;
  update();
}

void TitleBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int hit = HitTest(rect(), event->position().toPoint());
  if (hit != kNoButton) {
    pressed_ = hit;
    update();
    return;
  }
  if (on_action_) on_action_(Action::kBeginMove);
}

void TitleBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int hit = HitTest(rect(), event->position().toPoint());
  const int pressed = pressed_;
  pressed_ = kNoButton;
  update();
  // Releasing away from the pressed button does nothing.
  if (hit == kNoButton || hit != pressed || !on_action_) return;
  on_action_(hit == kCloseButton ? Action::kClose : Action::kMinimize);
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && on_action_) on_action_(Action::kToggleMaximize);
}

}  // namespace velmora::app::stream_window_host
