#pragma once
// What the device behind the local service's WebRTC peer does with the
// control messages it receives: it keeps every text (so a test can assert on
// touch, key, text and clipboard messages byte for byte), stores the text of
// "clipboard_set" as its clipboard and answers "clipboard_get" with a
// "clipboard" message.

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::local_service {

class DeviceControlState {
 public:
  // Records `text` and returns the reply the device sends back, if any.
  std::optional<std::string> OnControlText(const std::string& text);

  // Keeps a text received by another device (the record of all devices).
  void Record(const std::string& text);

  std::vector<std::string> ReceivedTexts() const;
  std::string Clipboard() const;
  void SetClipboard(std::string text);

  // The device closes its control channel once it receives a message of
  // this type and action (a channel that drops in the middle of a drag).
  void HangUpOn(std::string type, std::string action);
  // True once for the message that matches the rule.
  bool TakeHangUp(const std::string& text);
  void NoteChannelClosed();
  bool ChannelClosed() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::pair<std::string, std::string>> hang_up_on_;
  bool channel_closed_ = false;
  std::vector<std::string> received_;
  std::string clipboard_;
};

}  // namespace velmora::local_service
