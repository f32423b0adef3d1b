#include "app/controller_session/control_channel.h"

#include <string>
#include <utility>

#include "app/controller_session/control_messages.h"
#include "app/controller_session/controller_session_impl.h"

namespace velmora::app {

bool SendControlJson(ControllerWorkerThreadRuntime* runtime, const nlohmann::json& message) {
  if (runtime == nullptr || runtime->impl == nullptr) return false;
  const std::string text = DumpCompactJson(message);
  const auto session = runtime->impl->session.Acquire();
  return session && session->SendControl(text);
}

bool SendTouchMessage(ControllerWorkerThreadRuntime* runtime, std::string action, int64_t pointer_id,
                      double x, double y, double pressure, int32_t buttons, int32_t vw, int32_t vh) {
  return SendControlJson(runtime,
                         BuildTouchMessage(std::move(action), pointer_id, x, y, pressure, buttons, vw, vh));
}

bool SendKeyMessage(ControllerWorkerThreadRuntime* runtime, std::string action, std::string code,
                    int32_t meta, int32_t repeat) {
  if (code.empty()) return false;
  return SendControlJson(runtime, BuildKeyMessage(std::move(action), std::move(code), meta, repeat));
}

bool SendTextMessage(ControllerWorkerThreadRuntime* runtime, std::string text) {
  if (text.empty()) return false;
  return SendControlJson(runtime, BuildTextMessage(std::move(text)));
}

bool SendClipboardGetMessage(ControllerWorkerThreadRuntime* runtime, std::string copy_key) {
  return SendControlJson(runtime, BuildClipboardGetMessage(std::move(copy_key)));
}

bool SendClipboardSetMessage(ControllerWorkerThreadRuntime* runtime, std::string text, bool paste) {
  if (text.empty()) return false;
  return SendControlJson(runtime, BuildClipboardSetMessage(std::move(text), paste));
}

}  // namespace velmora::app
