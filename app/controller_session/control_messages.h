#pragma once
// The JSON texts the client sends to the device over the "control" data
// channel. Objects keep their members sorted by name, so each message has one
// exact byte form whatever order a builder used.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::app {

nlohmann::json BuildPingMessage();
// vw/vh: decoded frame size as the media session reports it (before rotation).
nlohmann::json BuildVideoMetaMessage(int32_t vw, int32_t vh);
// x/y: fractions of the drawn picture; vw/vh: frame size after rotation
// (0 in touches mirrored to group-control devices).
nlohmann::json BuildTouchMessage(std::string action, int64_t pointer_id, double x, double y,
                                 double pressure, int32_t buttons, int32_t vw, int32_t vh);
nlohmann::json BuildKeyMessage(std::string action, std::string code, int32_t meta, int32_t repeat);
nlohmann::json BuildTextMessage(std::string text);
// An empty copy key asks for "copy".
nlohmann::json BuildClipboardGetMessage(std::string copy_key);
nlohmann::json BuildClipboardSetMessage(std::string text, bool paste);

// Compact dump: no white space, non-ASCII as raw UTF-8, invalid UTF-8 throws
// nlohmann::json::type_error. Used for every JSON text the controller sends.
std::string DumpCompactJson(const nlohmann::json& message);

}  // namespace velmora::app
