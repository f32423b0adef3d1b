#pragma once
// What the session observer makes of one text received on the "control"
// data channel.

#include <string_view>

namespace velmora::app {

enum class ControlTextKind {
  kOther,      // not JSON, not an object, no string "type", or a type not acted on
  kPong,       // {"type":"pong"}
  kClipboard,  // {"type":"clipboard", ...}: handed to the host unchanged
};

// Never throws: a "type" member that is not a string counts as kOther.
ControlTextKind ClassifyControlText(std::string_view text);

}  // namespace velmora::app
