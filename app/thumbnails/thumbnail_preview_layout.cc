// A card takes a layout or a placement: compares, makes or moves its
// widgets, stores the new values, places and shapes the widgets and asks for
// exactly the redraws the change needs.
#include <cmath>

#include <QPainter>
#include <QTimer>
#include <QWidget>

#include "app/foundation/shell_log.h"
#include "app/presenters/video_surface_window.h"
#include "app/thumbnails/card_host_region.h"
#include "app/thumbnails/card_widgets.h"
#include "app/thumbnails/thumbnail_preview.h"
#include "app/thumbnails/thumbnail_shell_link.h"

namespace velmora::app {
namespace {

std::wstring RectField(const wchar_t* name, const ShellRect& r) {
  return std::wstring(L" ") + name + L"=" + std::to_wstring(r.left) + L"," + std::to_wstring(r.top) + L"," +
         std::to_wstring(r.right) + L"," + std::to_wstring(r.bottom);
}

std::int32_t DpiOr96(std::int32_t dpi) { return dpi == 0 ? 96 : dpi; }

QRect ToQRect(const ShellRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

// Where the widget really is, in its parent's coordinates.
ShellRect ActualRect(const QWidget& widget) {
  const QRect g = widget.geometry();
  return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

}  // namespace

bool ShellThumbnailPreview::PlacementMatches(const ShellThumbnailCardPlacement& p) const {
  std::lock_guard lock(mutex_);
  if (TornDownLocked()) return false;
  return parent_ == p.parent && selected_ == p.selected && suspended_ == p.suspended && visible_ == p.visible &&
         host_rect_ == p.host_rect && card_rect_ == OffsetRect(p.card_rect, -p.host_rect.left, -p.host_rect.top) &&
         dpi_ == DpiOr96(p.dpi);
}

bool ShellThumbnailPreview::NeedsRender() const {
  std::lock_guard lock(mutex_);
  return !TornDownLocked() && redraw_pending_;
}

ShellRect ShellThumbnailPreview::HostRect() const {
  std::lock_guard lock(mutex_);
  return host_rect_;
}

void ShellThumbnailPreview::UpdatePlacement(const ShellThumbnailCardPlacement& placement, bool defer) {
  ShellThumbnailCardLayout layout;
  {
    std::lock_guard lock(mutex_);
    if (TornDownLocked()) return;
    layout.device_id = device_id_;
    layout.log_state = log_state_;
    layout.label_text = label_text_;
    layout.footer_title = footer_title_;
    layout.footer_subtitle = footer_subtitle_;
    layout.placeholder_caption = placeholder_caption_;
    layout.badge_kind = badge_.kind;
    layout.badge_text = badge_.text;
    layout.badge_actionable = badge_.actionable;
  }
  layout.parent = placement.parent;
  layout.selected = placement.selected;
  layout.suspended = placement.suspended;
  layout.visible = placement.visible;
  layout.host_rect = placement.host_rect;
  layout.card_rect = placement.card_rect;
  layout.dpi = placement.dpi;
  ApplyLayout(std::move(layout), defer);
}

void ShellThumbnailPreview::ApplyLayout(ShellThumbnailCardLayout layout, bool defer) {
  if (layout.parent == nullptr) return;
  CardLayoutValues incoming;
  incoming.parent = layout.parent;
  incoming.host_rect = layout.host_rect;
  incoming.card_rect = OffsetRect(layout.card_rect, -layout.host_rect.left, -layout.host_rect.top);
  incoming.dpi = DpiOr96(layout.dpi);
  incoming.visible = layout.visible;
  incoming.selected = layout.selected;
  incoming.suspended = layout.suspended;
  incoming.label_text = layout.label_text;
  incoming.footer_title = layout.footer_title;
  incoming.footer_subtitle = layout.footer_subtitle;
  incoming.placeholder_caption = layout.placeholder_caption;
  incoming.badge = CardBadge{layout.badge_kind, layout.badge_text, layout.badge_actionable};

  CardLayoutChange change;
  {
    std::lock_guard lock(mutex_);
    if (TornDownLocked()) return;
    change = AnalyzeLayoutChange(ValuesLocked(), incoming, windows_made_ && host_ && preview_);
  }
  if (!EnsureWindows(layout.parent)) return;

  bool suspended_changed = false;
  bool presented = false;
  PreviewEventFacts facts;
  {
    std::lock_guard lock(mutex_);
    if (TornDownLocked()) return;
    device_id_ = layout.device_id;
    log_state_ = layout.log_state;
    label_text_ = std::move(layout.label_text);
    footer_title_ = std::move(layout.footer_title);
    footer_subtitle_ = std::move(layout.footer_subtitle);
    placeholder_caption_ = std::move(layout.placeholder_caption);
    badge_ = incoming.badge;
    selected_ = incoming.selected;
    suspended_changed = suspended_ != incoming.suspended;
    suspended_ = incoming.suspended;
    host_rect_ = incoming.host_rect;
    card_rect_ = incoming.card_rect;
    dpi_ = incoming.dpi;
    visible_ = incoming.visible;
    if (change.background_stale || change.chrome_changed || change.selected_changed) ++chrome_revision_;
    if (change.surface_changed) presented_ = false;
    presented = presented_;
    facts = FactsLocked();
  }
  if (change.background_stale) DropBackgroundCache();
  if (suspended_changed) {
    LogEvent(facts, L"suspend_state", std::wstring(L"suspended=") + (incoming.suspended ? L"1" : L"0"));
  }
  const bool geometry_valid = !incoming.card_rect.IsEmpty() && !incoming.host_rect.IsEmpty();
  if (!(host_ && preview_ && geometry_valid && !incoming.suspended && incoming.visible)) {
    ParkWidgets();
    return;
  }
  const bool host_visible = host_->isVisible();
  const CardRefreshDecision refresh = DecideLayoutRefresh(change, host_visible, presented);
  ApplyGeometry(refresh.reapply_regions, defer);
  if (!refresh.any) return;
  if (defer) {
    std::lock_guard lock(mutex_);
    if (!TornDownLocked()) MarkRedrawPendingLocked(refresh.redraw_host, refresh.redraw_badge, refresh.redraw_preview);
  } else {
    RequestRedraw(refresh.redraw_host, refresh.redraw_badge, refresh.redraw_preview);
  }
}

bool ShellThumbnailPreview::EnsureWindows(QWidget* parent) {
  if (parent == nullptr) return false;
  {
    std::lock_guard lock(mutex_);
    if (TornDownLocked()) return false;
  }
  const bool native = kind_ == presenters::PresenterKind::kOpenGl;
  const bool made_host = !host_;
  if (made_host) host_ = new CardHostWidget(weak_from_this(), parent, native);
  if (!preview_) {
    if (native) {
      preview_ = MakeOpenGlPreview(parent, &surface_window_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->OnSurfaceExposed();
      });
      if (!presenter_given_) presenter_ = presenters::VideoPresenter::CreateForWindow(*surface_window_);
      presenter_.SetStretchToWindow(true);
      presenter_.SetUseWaitableSwapChain(false);
      presenter_.SetClearColor(251.0f / 255.0f, 252.0f / 255.0f, 254.0f / 255.0f, 1.0f);
    } else {
      preview_ = new CardPreviewWidget(weak_from_this(), parent);
    }
  }
  if (native && !cover_) cover_ = new CardCoverWidget(weak_from_this(), parent);
  // Another parent: park first, then move.
  if (host_->parentWidget() != parent) {
    host_->hide();
    host_->setParent(parent);
  }
  if (preview_->parentWidget() != parent) {
    preview_->hide();
    preview_->setParent(parent);
  }
  if (cover_ && cover_->parentWidget() != parent) {
    cover_->hide();
    cover_->setParent(parent);
  }
  std::lock_guard lock(mutex_);
  if (TornDownLocked()) {
    // Shut down while the widgets were being made: nothing is kept.
    delete host_;
    delete preview_;
    delete cover_;
    surface_window_ = nullptr;
    return false;
  }
  parent_ = parent;
  windows_made_ = true;
  pacer_ = CardRenderPacer::For(parent);
  render_queue_ = pacer_ ? pacer_->queue() : nullptr;
  return true;
}

void ShellThumbnailPreview::ParkWidgets() {
  if (host_) host_->hide();
  if (preview_) preview_->hide();
  if (cover_) cover_->hide();
}

void ShellThumbnailPreview::SyncCover() {
  if (!cover_) return;
  bool shown = false;
  {
    std::lock_guard lock(mutex_);
    shown = !TornDownLocked() && !picture_shown_;
  }
  const bool wanted = shown && preview_ && preview_->isVisible();
  if (wanted == cover_->isVisible()) return;
  if (wanted) {
    cover_->stackUnder(host_);
    cover_->show();
  } else {
    // The window below is exposed, and its expose asks for the pass that
    // draws the picture where the cover was.
    cover_->hide();
  }
}

void ShellThumbnailPreview::OnSurfaceExposed() {
  {
    std::lock_guard lock(mutex_);
    if (TornDownLocked() || !has_frame_ || suspended_) return;
  }
  RequestRender();
}

void ShellThumbnailPreview::PaintCover(QPainter& painter, const QRect& client) {
  PlaceholderLook placeholder;
  {
    std::lock_guard lock(mutex_);
    if (TornDownLocked()) return;
    placeholder = PlaceholderLookLocked();
  }
  if (placeholder.shown) {
    PaintPreviewPlaceholder(painter, client, placeholder.dpi, placeholder.caption);
  } else {
    painter.fillRect(client, QColor(251, 252, 254));  // the presenter's clear colour
  }
}

void ShellThumbnailPreview::ApplyGeometry(bool force_region, bool defer) {
  ShellRect host_rect, card_rect;
  CardPaintState paint;
  std::int64_t device_id = 0;
  std::wstring label;
  std::shared_ptr<ShellLogState> log;
  {
    std::lock_guard lock(mutex_);
    host_rect = host_rect_;
    card_rect = card_rect_;
    paint = PaintStateLocked();
    device_id = device_id_;
    label = label_text_;
    log = log_state_;
  }
  if (!host_ || !preview_) return;
  if (host_rect.IsEmpty() || card_rect.IsEmpty()) {
    ParkWidgets();
    return;
  }
  const ShellRect target = OffsetRect(card_rect, host_rect.left, host_rect.top);
  const bool size_changed = preview_->size() != QSize(card_rect.Width(), card_rect.Height());
  preview_->setGeometry(ToQRect(target));
  host_->setGeometry(ToQRect(host_rect));
  // The host above covers the card's corner slivers, so a painted preview
  // needs no shape of its own: unshaped, its paint is clipped to a plain
  // rectangle and the picture is copied in one block instead of row by row
  // (which the toolkit spreads over its thread pool). A native preview window
  // is shaped, as its host cannot paint over it.
  if (cover_) cover_->setGeometry(ToQRect(target));
  if (kind_ == presenters::PresenterKind::kOpenGl && (size_changed || force_region)) {
    const QRegion rounded = RoundedRegion({0, 0, card_rect.Width(), card_rect.Height()}, paint.corner_radius);
    preview_->setMask(rounded);
    if (cover_) cover_->setMask(rounded);
  }
  if (force_region || host_->mask().isEmpty()) {
    HostRegionPlan plan;
    plan.host_width = host_rect.Width();
    plan.host_height = host_rect.Height();
    plan.card = card_rect;
    plan.ring = paint.ring_rect;
    plan.label = paint.label_rect;
    plan.menu = paint.menu_button_rect;
    plan.footer = paint.footer_rect;
    plan.badge = paint.badge_rect;
    plan.dpi = paint.dpi;
    plan.corner_radius = paint.corner_radius;
    plan.ring_radius = paint.ring_radius;
    plan.ring_width = paint.ring_width;
    plan.selected = paint.selected;
    plan.label_shown = !paint.label_text.empty();
    plan.footer_shown = !paint.footer_title.empty() || !paint.footer_subtitle.empty();
    plan.badge_shown = paint.badge.kind != 0 && !paint.badge.text.empty();
    plan.diagnostics = paint.show_diagnostics;
    host_->setMask(BuildHostRegion(plan));
    host_region_plan_ = plan;
    ++host_region_serial_;
  }
  // The preview lies directly under its host.
  preview_->stackUnder(host_);
  if (cover_) cover_->stackUnder(host_);
  host_->raise();
  if (!preview_->isVisible()) preview_->show();
  if (!host_->isVisible()) host_->show();
  SyncCover();
  ShellLog(log, L"[thumb-diag] placement device_id=" + std::to_wstring(device_id) + L" badge=" + label +
                    L" defer=" + (defer ? L"1" : L"0") + L" force_region=" + (force_region ? L"1" : L"0") +
                    L" selected=" + (paint.selected ? L"1" : L"0") + L" footer=" +
                    ((!paint.footer_title.empty() || !paint.footer_subtitle.empty()) ? L"1" : L"0") +
                    RectField(L"target_host", host_rect) + RectField(L"target_preview", card_rect) +
                    RectField(L"target_video", target) + RectField(L"target_footer", paint.footer_rect) +
                    RectField(L"actual_host", ActualRect(*host_)) + RectField(L"actual_video", ActualRect(*preview_)));
}

void ShellThumbnailPreview::DropBackgroundCache() {
  background_cache_ = QPixmap();
  chrome_strips_.clear();
  chrome_strips_revision_ = ~0ull;
}

void ShellThumbnailPreview::EnsureChromeLayer(const CardPaintState& state, std::uint64_t revision,
                                              const QSize& host_size, qreal ratio) {
  if (!background_cache_.isNull() && background_drawn_revision_ == revision &&
      background_cache_.deviceIndependentSize().toSize() == host_size &&
      background_cache_.devicePixelRatio() == ratio) {
    return;
  }
  background_cache_ = QPixmap(host_size * ratio);
  background_cache_.setDevicePixelRatio(ratio);
  QPainter layer(&background_cache_);
  const QRect client(QPoint(0, 0), host_size);
  PaintCardBackground(layer, client, state);
  PaintThumbnailCard(layer, client, state);
  background_drawn_revision_ = revision;
}

bool ShellThumbnailPreview::PreviewDrawsChrome() const {
  return kind_ == presenters::PresenterKind::kSoftware && !IsThumbnailDiagEnabled() && preview_ &&
         preview_->isVisible();
}

bool ShellThumbnailPreview::HostPaintCoveredByPreview(const QRegion& region) const {
  if (!PreviewDrawsChrome()) return false;
  ShellRect card;
  {
    std::lock_guard lock(mutex_);
    if (TornDownLocked()) return false;
    card = card_rect_;
  }
  return !card.IsEmpty() && region.subtracted(ToQRect(card)).isEmpty();
}

void ShellThumbnailPreview::PaintChromeOverCard(QPainter& painter, const QRect& client) {
  if (kind_ != presenters::PresenterKind::kSoftware || IsThumbnailDiagEnabled()) return;
  std::uint64_t revision = 0;
  ShellRect card, host;
  {
    std::lock_guard lock(mutex_);
    if (TornDownLocked()) return;
    revision = chrome_revision_;
    card = card_rect_;
    host = host_rect_;
  }
  if (card.IsEmpty() || host.IsEmpty() || client.size() != QSize(card.Width(), card.Height())) return;
  // The chrome is cut at the screen's own pixels: at a fractional ratio the
  // card's corner may fall inside one, so the cut depends on where.
  const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
  const QPointF origin = painter.deviceTransform().map(QPointF(client.topLeft()));
  const QPointF pixel(std::floor(origin.x()), std::floor(origin.y()));
  const QPointF offset = origin - pixel;
  if (chrome_strips_revision_ != revision || chrome_strips_serial_ != host_region_serial_ ||
      chrome_strips_size_ != client.size() || chrome_strips_ratio_ != ratio || chrome_strips_offset_ != offset) {
    CardPaintState state;
    {
      std::lock_guard lock(mutex_);
      if (TornDownLocked()) return;
      state = PaintStateLocked();
      revision = chrome_revision_;
    }
    chrome_strips_ = CutCardChromeStrips(state, host_region_plan_, QSize(host.Width(), host.Height()), ratio, offset);
    chrome_strips_revision_ = revision;
    chrome_strips_serial_ = host_region_serial_;
    chrome_strips_size_ = client.size();
    chrome_strips_ratio_ = ratio;
    chrome_strips_offset_ = offset;
  }
  for (const CardChromeStrip& strip : chrome_strips_) {
    painter.drawImage(QPointF(client.topLeft()) + (QPointF(strip.at) - offset) / ratio, strip.image);
  }
}

void ShellThumbnailPreview::PaintHost(QPainter& painter, const QRect& client) {
  CardPaintState state;
  std::uint64_t revision = 0;
  {
    std::lock_guard lock(mutex_);
    if (TornDownLocked()) return;
    state = PaintStateLocked();
    revision = chrome_revision_;
  }
  // Background and chrome change only with the layout: drawn once into a
  // layer and copied on every paint, unless the live diagnostics are shown.
  if (state.show_diagnostics) {
    PaintCardBackground(painter, client, state);
    PaintThumbnailCard(painter, client, state);
    return;
  }
  const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
  EnsureChromeLayer(state, revision, client.size(), ratio);
  // The host's shape is made in logical pixels, so its steps are a logical
  // pixel wide whatever the screen's scale: over the card the preview's
  // strips, cut at the screen's pixels, are left alone.
  if (PreviewDrawsChrome() && !state.card_rect.IsEmpty()) {
    painter.setClipRegion(QRegion(client).subtracted(ToQRect(state.card_rect)));
  }
  painter.drawPixmap(client.topLeft(), background_cache_);
}

CardHit ShellThumbnailPreview::HitTestHost(int x, int y) const {
  std::lock_guard lock(mutex_);
  if (TornDownLocked() || device_id_ <= 0) return kCardHitNone;
  return HitTestThumbnailCard(card_rect_, x, y, dpi_, badge_);
}

void ShellThumbnailPreview::PostCardAction(CardHit hit) {
  std::int64_t device_id = 0;
  {
    std::lock_guard lock(mutex_);
    device_id = device_id_;
  }
  if (hit != kCardHitNone && device_id > 0 && shell_) shell_->PostCardAction(device_id, hit);
}

}  // namespace velmora::app
