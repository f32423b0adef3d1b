#pragma once
// Canonical forms of the two settings that reach the program as free text:
// the service base URL and the transport mode ("direct" or "turn").

#include <string>

namespace velmora::app {

// Trimmed, "https://" in front when the text holds no "://", every trailing
// "/" removed. Blank input gives an empty string.
std::string NormalizeApiBaseUrl(std::string base_url);

// Without leading and trailing C-locale white space (space, \t, \n, \v, \f,
// \r), whatever the process locale.
std::string TrimAsciiWhitespace(std::string text);

// One byte of that white space; bytes of 0x80 and above never are.
bool IsAsciiWhitespace(char ch);

// Trimmed (C-locale white space) and lower-cased (A-Z only).
std::string TrimAndLowercase(std::string text);

// "turn" for turn, relay, force_turn and force-turn in any case; else "direct".
std::string NormalizeTransportMode(std::string mode);

bool IsTurnTransportMode(const std::string& mode);

// "强制开启优化" for turn, "不开启优化" for direct.
std::wstring TransportModeLabel(const std::string& mode);

// "当前：" followed by the label.
std::wstring TransportModeStatusText(const std::string& mode);

}  // namespace velmora::app
