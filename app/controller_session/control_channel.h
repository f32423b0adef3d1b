#pragma once
// Sends control messages to the device through the media session's
// "control" data channel. A send holds no lock of the session while the
// channel hands the text to WebRTC; a clean-up waits for it before it closes
// the session.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::app {

struct ControllerWorkerThreadRuntime;

// False when there is no session or the channel refused the text. Invalid
// UTF-8 in a string throws the JSON library's error before anything is sent.
bool SendControlJson(ControllerWorkerThreadRuntime* runtime, const nlohmann::json& message);
bool SendTouchMessage(ControllerWorkerThreadRuntime* runtime, std::string action, int64_t pointer_id,
                      double x, double y, double pressure, int32_t buttons, int32_t vw, int32_t vh);
// False without sending for an empty code.
bool SendKeyMessage(ControllerWorkerThreadRuntime* runtime, std::string action, std::string code,
                    int32_t meta, int32_t repeat);
// False without sending for an empty text.
bool SendTextMessage(ControllerWorkerThreadRuntime* runtime, std::string text);
bool SendClipboardGetMessage(ControllerWorkerThreadRuntime* runtime, std::string copy_key);
// False without sending for an empty text.
bool SendClipboardSetMessage(ControllerWorkerThreadRuntime* runtime, std::string text, bool paste);

}  // namespace velmora::app
