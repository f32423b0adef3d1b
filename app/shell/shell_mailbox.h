#pragma once
// The one way a thread other than the user-interface thread reaches the
// shell window: a message with its id, two numbers and, where it carries a
// record, that record by ownership. A message the window accepts is handled
// on the user-interface thread in posting order; once the window has closed
// its mailbox, posting fails and the record stays with the poster, who
// disposes of it.

#include <cstdint>
#include <memory>
#include <mutex>

#include <QEvent>

class QObject;

namespace velmora::app {

// The window's private messages (the historic WM_APP + n numbering).
enum ShellMessageId : std::uint32_t {
  kShellMsgThumbnailGeometryChanged = 0x8141,
  kShellMsgStreamProcessExited = 0x8142,
  kShellMsgStreamWindowClosed = 0x8143,
  kShellMsgThumbnailDispatch = 0x8144,
  kShellMsgStreamLaunchResult = 0x8145,
  kShellMsgThumbnailShutdownDone = 0x8148,
  kShellMsgStreamCleanupDone = 0x8149,
  kShellMsgThumbnailCardAction = 0x814A,
  kShellMsgCloudDiskResult = 0x814B,
  kShellMsgStreamQualitySwitched = 0x814C,
  kShellMsgUpdateResult = 0x814D,
  kShellMsgUpdateProgress = 0x814E,
  kShellMsgLoginResult = 0x814F,
  kShellMsgRefreshResult = 0x8150,
  // A device window's notice over the host channel (payload: HostNotice).
  kShellMsgHostNotice = 0x8151,
};

// A record a message carries; the handler owns it from the moment the post
// succeeds.
class ShellMessagePayload {
 public:
  virtual ~ShellMessagePayload() = default;
};

struct ShellMessage {
  std::uint32_t id = 0;
  std::uint64_t wparam = 0;
  std::int64_t lparam = 0;
  std::unique_ptr<ShellMessagePayload> payload;
};

// The record of a message as the type its handler expects; null (and the
// record disposed of with the message) when it is something else.
template <typename Payload>
std::unique_ptr<Payload> TakePayload(ShellMessage& message) {
  if (dynamic_cast<Payload*>(message.payload.get()) == nullptr) return nullptr;
  return std::unique_ptr<Payload>(static_cast<Payload*>(message.payload.release()));
}

// The event that carries a message through the toolkit's queue.
class ShellMessageEvent : public QEvent {
 public:
  static QEvent::Type EventType();
  explicit ShellMessageEvent(ShellMessage message) : QEvent(EventType()), message_(std::move(message)) {}
  ShellMessage& message() { return message_; }

 private:
  ShellMessage message_;
};

class ShellMailbox {
 public:
  explicit ShellMailbox(QObject* receiver);
  ShellMailbox(const ShellMailbox&) = delete;
  ShellMailbox& operator=(const ShellMailbox&) = delete;

  // Queues the message; false when the mailbox is closed, and the message
  // (with its record) is left to the caller untouched.
  bool Post(ShellMessage& message);
  // Convenience for a message without a record.
  bool Post(std::uint32_t id, std::uint64_t wparam = 0, std::int64_t lparam = 0);
  // Moves the record into a message; on refusal it is handed back.
  template <typename Payload>
  bool PostRecord(std::uint32_t id, std::unique_ptr<Payload>& record, std::uint64_t wparam = 0,
                  std::int64_t lparam = 0) {
    ShellMessage message{id, wparam, lparam, std::move(record)};
    if (Post(message)) return true;
    record.reset(static_cast<Payload*>(message.payload.release()));
    return false;
  }

  // Called by the window before it goes; every later post fails.
  void Close();
  bool IsOpen() const;

 private:
  mutable std::mutex mutex_;
  QObject* const receiver_;  // valid while open_ is set
  bool open_ = true;
};

}  // namespace velmora::app
