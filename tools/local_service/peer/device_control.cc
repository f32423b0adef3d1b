#include "tools/local_service/peer/device_control.h"

#include <nlohmann/json.hpp>

namespace velmora::local_service {

std::optional<std::string> DeviceControlState::OnControlText(const std::string& text) {
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  std::lock_guard lock(mutex_);
  received_.push_back(text);
  if (!message.is_object()) return std::nullopt;
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return std::nullopt;
  if (*type == "clipboard_set") {
    const auto value = message.find("text");
    if (value != message.end() && value->is_string()) clipboard_ = value->get<std::string>();
    return std::nullopt;
  }
  if (*type == "clipboard_get") {
    nlohmann::json reply = {{"type", "clipboard"}, {"ok", true}, {"text", clipboard_}};
    if (clipboard_.empty()) reply = {{"type", "clipboard"}, {"ok", false}, {"error", "clipboard is empty"}};
    return reply.dump();
  }
  return std::nullopt;
}

void DeviceControlState::Record(const std::string& text) {
  std::lock_guard lock(mutex_);
  received_.push_back(text);
}

std::vector<std::string> DeviceControlState::ReceivedTexts() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::string DeviceControlState::Clipboard() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

void DeviceControlState::SetClipboard(std::string text) {
  std::lock_guard lock(mutex_);
  clipboard_ = std::move(text);
}

void DeviceControlState::HangUpOn(std::string type, std::string action) {
  std::lock_guard lock(mutex_);
  hang_up_on_.emplace(std::move(type), std::move(action));
  channel_closed_ = false;
}

bool DeviceControlState::TakeHangUp(const std::string& text) {
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return false;
  std::lock_guard lock(mutex_);
  if (!hang_up_on_ || message.value("type", nlohmann::json()) != hang_up_on_->first ||
      message.value("action", nlohmann::json()) != hang_up_on_->second) {
    return false;
  }
  hang_up_on_.reset();
  return true;
}

void DeviceControlState::NoteChannelClosed() {
  std::lock_guard lock(mutex_);
  channel_closed_ = true;
}

bool DeviceControlState::ChannelClosed() const {
  std::lock_guard lock(mutex_);
  return channel_closed_;
}

}  // namespace velmora::local_service
