#include "app/host_channel/host_channel_messages.h"

#include <nlohmann/json.hpp>

namespace velmora::app {
namespace {

using nlohmann::json;

const char* TypeName(HostChannelMessageType type) {
  switch (type) {
    case HostChannelMessageType::kWindowClosed:
      return "window_closed";
    case HostChannelMessageType::kCloseNotice:
      return "close_notice";
    case HostChannelMessageType::kQualityCommit:
      return "quality_commit";
    case HostChannelMessageType::kRelaunched:
      return "relaunched";
  }
  return "";
}

std::optional<std::int64_t> Integer(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<std::int64_t>();
}

}  // namespace

std::string FormatHostChannelLine(const HostChannelMessage& message) {
  json line = {{"type", TypeName(message.type)}, {"pid", message.pid}};
  if (message.type == HostChannelMessageType::kQualityCommit) {
    line["use_pro"] = message.use_pro;
    line["device_id"] = message.device_id;
  }
  if (message.type == HostChannelMessageType::kRelaunched) line["new_pid"] = message.new_pid;
  return line.dump() + "\n";
}

std::optional<HostChannelMessage> ParseHostChannelLine(std::string_view line) {
  const json object = json::parse(line, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  const auto type = object.find("type");
  const auto pid = Integer(object, "pid");
  if (type == object.end() || !type->is_string() || !pid || *pid <= 0) return std::nullopt;
  HostChannelMessage message;
  message.pid = *pid;
  const std::string name = type->get<std::string>();
  if (name == "window_closed") {
    message.type = HostChannelMessageType::kWindowClosed;
  } else if (name == "close_notice") {
    message.type = HostChannelMessageType::kCloseNotice;
  } else if (name == "quality_commit") {
    const auto use_pro = object.find("use_pro");
    const auto device_id = Integer(object, "device_id");
    if (use_pro == object.end() || !use_pro->is_boolean() || !device_id) return std::nullopt;
    message.type = HostChannelMessageType::kQualityCommit;
    message.use_pro = use_pro->get<bool>();
    message.device_id = *device_id;
  } else if (name == "relaunched") {
    const auto new_pid = Integer(object, "new_pid");
    if (!new_pid || *new_pid <= 0) return std::nullopt;
    message.type = HostChannelMessageType::kRelaunched;
    message.new_pid = *new_pid;
  } else {
    return std::nullopt;
  }
  return message;
}

}  // namespace velmora::app
