#include "app/stream_window_host/side_bar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/stream_window_host/paint_helpers.h"

namespace velmora::app::stream_window_host {
namespace {

constexpr int kButton = 30;
constexpr int kGap = 8;
constexpr int kEdge = 7;

QFont LabelFont(int pixel_height, QFont::Weight weight) {
  QFont font;
  font.setPixelSize(pixel_height);
  font.setWeight(weight);
  return font;
}

void PaintIcon(QPainter& painter, int item, const QPointF& c, bool maximized) {
  switch (item) {
    case kSideBarRefresh: {
      QPainterPath arc;
      arc.arcMoveTo(QRectF(c.x() - 8, c.y() - 8, 16, 16), 90);
      arc.arcTo(QRectF(c.x() - 8, c.y() - 8, 16, 16), 90, 270);  // counter-clockwise, top to right
      painter.drawPath(arc);
      painter.drawLine(QPointF(c.x() + 7, c.y() - 1), QPointF(c.x() + 2, c.y() - 1));
      painter.drawLine(QPointF(c.x() + 7, c.y() - 1), QPointF(c.x() + 6, c.y() - 6));
      break;
    }
    case kSideBarMaximize:
      if (maximized) {
        painter.drawRect(QRectF(c.x() - 5, c.y() - 5, 12, 12));
        painter.drawRect(QRectF(c.x() - 7, c.y() - 7, 12, 12));
      } else {
        painter.drawRect(QRectF(c.x() - 7, c.y() - 7, 14, 14));
      }
      break;
    case kSideBarBack:
      painter.drawLine(QPointF(c.x() + 4, c.y()), QPointF(c.x() - 4, c.y()));
      painter.drawLine(QPointF(c.x() - 4, c.y()), QPointF(c.x() + 2, c.y() - 6));
      painter.drawLine(QPointF(c.x() - 4, c.y()), QPointF(c.x() + 2, c.y() + 6));
      break;
    case kSideBarHome:
      painter.drawLine(QPointF(c.x() - 7, c.y() - 1), QPointF(c.x(), c.y() - 7));
      painter.drawLine(QPointF(c.x(), c.y() - 7), QPointF(c.x() + 7, c.y() - 1));
      painter.drawRect(QRectF(c.x() - 6, c.y() - 1, 13, 8));
      break;
    case kSideBarAppSwitch:
      for (const int dy : {-4, 0, 4}) painter.drawLine(QPointF(c.x() - 7, c.y() + dy), QPointF(c.x() + 7, c.y() + dy));
      break;
    default:
      break;
  }
}

}  // namespace

SideBar::SideBar(QWidget* parent, std::function<SideBarView()> view, std::function<void(int item)> on_item)
    : QWidget(parent), view_(std::move(view)), on_item_(std::move(on_item)) {
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QRect SideBar::ButtonRect(const QRect& bar, int slot) {
  const int left = bar.x() + (bar.width() - kButton) / 2;
  const int top = slot < 6 ? bar.y() + kEdge + (kGap + kButton) * slot
                           : bar.y() + bar.height() - kEdge - 2 * kGap - 3 * kButton + (kGap + kButton) * (slot - 6);
  return {left, top, kButton, kButton};
}

int SideBar::HitTest(const QRect& bar, const QPoint& point) {
  for (int slot = 0; slot < 9; ++slot) {
    if (ButtonRect(bar, slot).contains(point)) return slot + 1;
  }
  return kSideBarNone;
}

void SideBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect bar = rect();
  const SideBarView view = view_ ? view_() : SideBarView{};
  FillSolidRect(painter, bar, QColor(251, 252, 253));
  for (const auto& [first, last] : {std::pair{0, 5}, std::pair{6, 8}}) {
    const QRect top = ButtonRect(bar, first);
    const QRect bottom = ButtonRect(bar, last);
    const QRect panel(5, top.top() - 5, bar.width() - 10, bottom.bottom() + 1 + 5 - (top.top() - 5));
    if (panel.width() > 0 && panel.height() > 0) FillRoundRect(painter, panel, Qt::white, QColor(236, 239, 243), 12);
  }
  FillSolidRect(painter, QRect(1, 8, 1, std::max(0, bar.height() - 16)), QColor(236, 239, 243));
  for (int slot = 0; slot < 9; ++slot) PaintButton(painter, slot, view);
}

void SideBar::PaintButton(QPainter& painter, int slot, const SideBarView& view) {
  const int item = slot + 1;
  const QRect button = ButtonRect(rect(), slot);
  const bool pressed = pressed_ == item;
  const bool hovered = hover_ == item;
  const bool active = (item == kSideBarQuality && view.quality_active) || (item == kSideBarRefresh && view.refresh_active);
  QColor fill = pressed ? QColor(255, 242, 246) : hovered ? QColor(250, 251, 253) : QColor(Qt::white);
  if (item == kSideBarQuality && active) {
    fill = pressed ? QColor(255, 231, 237) : hovered ? QColor(255, 247, 249) : QColor(255, 242, 246);
  } else if (item == kSideBarRefresh && active) {
    fill = QColor(255, 242, 246);
  }
  const QColor border = pressed || active ? QColor(241, 212, 222) : hovered ? QColor(219, 224, 232) : QColor(229, 231, 236);
  FillRoundRect(painter, button, fill, border, 9);
  const QColor ink = active ? QColor(255, 36, 66) : QColor(75, 85, 99);

  QString label;
  if (item == kSideBarQuality) label = view.use_pro ? QStringLiteral("HD") : QStringLiteral("SD");
  if (item == kSideBarCopy) label = QStringLiteral("复制");
  if (item == kSideBarPaste) label = QStringLiteral("粘贴");
  if (item == kSideBarSelectAll) label = QStringLiteral("全选");
  if (!label.isEmpty()) {
    painter.setFont(label.size() < 4 ? LabelFont(12, QFont::Bold) : LabelFont(9, QFont::DemiBold));
    painter.setPen(ink);
    painter.drawText(button, Qt::AlignCenter | Qt::TextSingleLine, label);
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(ink, 2));
  painter.setBrush(Qt::NoBrush);
  PaintIcon(painter, item, QRectF(button).center(), view.maximized);
  painter.restore();
}

void SideBar::mouseMoveEvent(QMouseEvent* event) {
  const int hit = HitTest(rect(), event->position().toPoint());
  if (hit != hover_) {
    hover_ = hit;
    update();
  }
}

void SideBar::leaveEvent(QEvent*) {
  hover_ = kSideBarNone;
  pressed_ = kSideBarNone;
  update();
}

void SideBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = HitTest(rect(), event->position().toPoint());
  update();
}

void SideBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int hit = HitTest(rect(), event->position().toPoint());
  const int pressed = pressed_;
  pressed_ = kSideBarNone;
  update();
  if (hit != kSideBarNone && hit == pressed && on_item_) on_item_(hit);
}

}  // namespace velmora::app::stream_window_host
