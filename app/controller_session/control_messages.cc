#include "app/controller_session/control_messages.h"

#include <utility>

namespace velmora::app {

nlohmann::json BuildPingMessage() {
  nlohmann::json message = nlohmann::json::object();
  message["type"] = "ping";
  return message;
}

nlohmann::json BuildVideoMetaMessage(int32_t vw, int32_t vh) {
  nlohmann::json message = nlohmann::json::object();
  message["type"] = "video_meta";
  message["vw"] = vw;
  message["vh"] = vh;
  return message;
}

nlohmann::json BuildTouchMessage(std::string action, int64_t pointer_id, double x, double y,
                                 double pressure, int32_t buttons, int32_t vw, int32_t vh) {
  nlohmann::json message = nlohmann::json::object();
  message["type"] = "touch";
  message["action"] = std::move(action);
  message["pointer_id"] = pointer_id;
  message["x"] = x;
  message["y"] = y;
  message["pressure"] = pressure;
  message["buttons"] = buttons;
  message["vw"] = vw;
  message["vh"] = vh;
  return message;
}

nlohmann::json BuildKeyMessage(std::string action, std::string code, int32_t meta, int32_t repeat) {
  nlohmann::json message = nlohmann::json::object();
  message["type"] = "key";
  message["action"] = std::move(action);
  message["code"] = std::move(code);
  message["meta"] = meta;
  message["repeat"] = repeat;
  return message;
}

nlohmann::json BuildTextMessage(std::string text) {
  nlohmann::json message = nlohmann::json::object();
  message["type"] = "text";
  message["text"] = std::move(text);
  return message;
}

nlohmann::json BuildClipboardGetMessage(std::string copy_key) {
  if (copy_key.empty()) copy_key = "copy";
  nlohmann::json message = nlohmann::json::object();
  message["type"] = "clipboard_get";
  message["copy_key"] = std::move(copy_key);
  return message;
}

nlohmann::json BuildClipboardSetMessage(std::string text, bool paste) {
  nlohmann::json message = nlohmann::json::object();
  message["type"] = "clipboard_set";
  message["text"] = std::move(text);
  message["paste"] = paste;
  return message;
}

std::string DumpCompactJson(const nlohmann::json& message) {
  // indent -1, no ASCII escaping, strict UTF-8 check.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

}  // namespace velmora::app
