#pragma once
// Turns controller statuses and diagnostics events into the texts a host
// shows and logs.

#include <string>

#include "app/controller_session/controller_session_records.h"

namespace velmora::app {

struct RuntimeStatusTexts {
  std::wstring title;
  std::wstring detail;
};

RuntimeStatusTexts DescribeRuntimeStatus(const ControllerRuntimeStatus& status);

std::wstring DiagnosticsEventText(const ControllerDiagnosticsEvent& event);

// Ill-formed bytes become U+FFFD; "(utf8 conversion failed)" only when the
// conversion yields nothing for a non-empty input. Never throws.
std::wstring Utf8ToWideOrPlaceholder(const std::string& text);

}  // namespace velmora::app
