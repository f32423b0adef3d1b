#pragma once
// What the device behind the local service's WebRTC peer does with the
// control messages it receives: it keeps every text (so a test can assert on
// touch, key, text and clipboard messages byte for byte), stores the text of
// "clipboard_set" as its clipboard and answers "clipboard_get" with a
// "clipboard" message.

#include <mutex>
#include <optional>
#include <string>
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

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::string clipboard_;
};

}  // namespace velmora::local_service
