#include "app/stream_window_host/clipboard_reply.h"

#include <nlohmann/json.hpp>

namespace velmora::app::stream_window_host {

ClipboardReply ParseClipboardReply(std::string_view text) {
  ClipboardReply reply;
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return reply;
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string() || *type != "clipboard") return reply;
  const auto ok = message.find("ok");
  if (ok != message.end() && !ok->is_boolean()) {
    reply.kind = ClipboardReply::Kind::kInvalid;
    return reply;
  }
  if (ok != message.end() && ok->get<bool>()) {
    const auto value = message.find("text");
    if (value == message.end() || !value->is_string()) {
      reply.kind = ClipboardReply::Kind::kInvalid;
      return reply;
    }
    reply.kind = ClipboardReply::Kind::kText;
    reply.text = value->get<std::string>();
    return reply;
  }
  const auto error = message.find("error");
  if (error != message.end() && !error->is_string()) {
    reply.kind = ClipboardReply::Kind::kInvalid;
    return reply;
  }
  reply.kind = ClipboardReply::Kind::kError;
  reply.text = error == message.end() ? "unknown" : error->get<std::string>();
  return reply;
}

bool ClipboardPullTracker::TakeReply(Clock::time_point now) {
  while (!requested_.empty() && now - requested_.front() > kReplyLimit) requested_.pop_front();
  if (requested_.empty()) return false;
  requested_.pop_front();
  return true;
}

}  // namespace velmora::app::stream_window_host
