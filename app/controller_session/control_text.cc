#include "app/controller_session/control_text.h"

#include <nlohmann/json.hpp>

namespace velmora::app {

ControlTextKind ClassifyControlText(std::string_view text) {
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return ControlTextKind::kOther;
  const auto type = parsed.find("type");
  if (type == parsed.end() || !type->is_string()) return ControlTextKind::kOther;
  const auto& name = type->get_ref<const std::string&>();
  if (name == "clipboard") return ControlTextKind::kClipboard;
  if (name == "pong") return ControlTextKind::kPong;
  return ControlTextKind::kOther;
}

}  // namespace velmora::app
