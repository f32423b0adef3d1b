#include "app/shell/shell_mailbox.h"

#include <QCoreApplication>

namespace velmora::app {

QEvent::Type ShellMessageEvent::EventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

ShellMailbox::ShellMailbox(QObject* receiver) : receiver_(receiver) {}

bool ShellMailbox::Post(ShellMessage& message) {
  std::lock_guard lock(mutex_);
  if (!open_ || receiver_ == nullptr) return false;
  // The toolkit's queue is thread-safe and takes the event's ownership.
  QCoreApplication::postEvent(receiver_, new ShellMessageEvent(std::move(message)));
  return true;
}

bool ShellMailbox::Post(std::uint32_t id, std::uint64_t wparam, std::int64_t lparam) {
  ShellMessage message{id, wparam, lparam, nullptr};
  return Post(message);
}

void ShellMailbox::Close() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

bool ShellMailbox::IsOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace velmora::app
