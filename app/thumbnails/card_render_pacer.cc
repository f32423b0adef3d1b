#include "app/thumbnails/card_render_pacer.h"

#include <QCoreApplication>
#include <QWidget>

#include "app/thumbnails/thumbnail_preview.h"

namespace velmora::app {
namespace {

// About one refresh of the display.
constexpr int kTickMs = 16;

}  // namespace

bool CardRenderQueue::Add(std::weak_ptr<ShellThumbnailPreview> preview) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    due_.push_back(std::move(preview));
    // One wake a tick: the cards that join before it is served ride along.
    if (wake_posted_) return true;
    wake_posted_ = true;
  }
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return true;
  QMetaObject::invokeMethod(
      application,
      [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // The pacer's pointer changes on this thread only.
        if (self->pacer_ != nullptr) self->pacer_->Arm();
      },
      Qt::QueuedConnection);
  return true;
}

std::vector<std::weak_ptr<ShellThumbnailPreview>> CardRenderQueue::Take() {
  std::lock_guard lock(mutex_);
  wake_posted_ = false;
  std::vector<std::weak_ptr<ShellThumbnailPreview>> due;
  due.swap(due_);
  return due;
}

void CardRenderQueue::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  pacer_ = nullptr;
}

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
  queue_->pacer_ = this;
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

CardRenderPacer::~CardRenderPacer() {
  queue_->Close();
  // Cards still waiting for a tick that will not come ask again with their
  // next frame.
  for (auto& weak : queue_->Take()) {
    if (auto preview = weak.lock()) preview->ForgetRenderRequest();
  }
}

void CardRenderPacer::Enqueue(std::weak_ptr<ShellThumbnailPreview> preview) {
  if (queue_->Add(std::move(preview))) Arm();
}

void CardRenderPacer::Arm() {
  if (!timer_.isActive()) timer_.start(kTickMs);
}

void CardRenderPacer::Tick() {
  for (auto& weak : queue_->Take()) {
    if (auto preview = weak.lock()) preview->RenderLatestFrame();
  }
}

}  // namespace velmora::app
