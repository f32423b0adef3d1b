#include "app/thumbnails/card_render_pacer.h"

#include <QWidget>

#include "app/thumbnails/thumbnail_preview.h"

namespace velmora::app {
namespace {

// About one refresh of the display.
constexpr int kTickMs = 16;

}  // namespace

CardRenderPacer* CardRenderPacer::For(QWidget* viewport) {
  if (viewport == nullptr) return nullptr;
  // The class has no meta-object of its own, so the toolkit's typed child
  // search would take any child for it.
  for (QObject* child : viewport->children()) {
    if (auto* existing = dynamic_cast<CardRenderPacer*>(child)) return existing;
  }
  return new CardRenderPacer(viewport);
}

CardRenderPacer::CardRenderPacer(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

void CardRenderPacer::Enqueue(std::weak_ptr<ShellThumbnailPreview> preview) {
  due_.push_back(std::move(preview));
  if (!timer_.isActive()) timer_.start(kTickMs);
}

void CardRenderPacer::Tick() {
  std::vector<std::weak_ptr<ShellThumbnailPreview>> due;
  due.swap(due_);
  for (auto& weak : due) {
    if (auto preview = weak.lock()) preview->RenderLatestFrame();
  }
}

}  // namespace velmora::app
