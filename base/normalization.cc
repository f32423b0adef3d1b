/*
 * Turns free-text settings into canonical forms with byte-wise ASCII rules. The URL and the mode
 * are both trimmed first; the mode test, label and status text all go through
 * NormalizeTransportMode, so every accepted spelling gives the same answer in each.
 */
#include "base/normalization.h"

namespace velmora::app {

// The C locale's isspace, independent of the process locale.
bool IsAsciiWhitespace(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

std::string TrimAsciiWhitespace(std::string text) {
  size_t begin = 0;
  while (begin < text.size() && IsAsciiWhitespace(text[begin])) ++begin;
  // For all-blank text begin already equals the size, so end stays there and the result is empty.
  size_t end = text.size();
  while (end > begin && IsAsciiWhitespace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string NormalizeApiBaseUrl(std::string base_url) {
  std::string url = TrimAsciiWhitespace(std::move(base_url));
  if (url.empty()) return url;
  if (url.find("://") == std::string::npos) url.insert(0, "https://");
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string TrimAndLowercase(std::string text) {
  std::string out = TrimAsciiWhitespace(std::move(text));
  for (char& ch : out) {
    // Bytes outside A-Z pass unchanged, which leaves multi-byte UTF-8 sequences intact.
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

std::string NormalizeTransportMode(std::string mode) {
  const std::string key = TrimAndLowercase(std::move(mode));
  // " Force-Turn " matches after trimming and lower-casing; empty or unknown text falls through to
  // "direct".
  if (key == "turn" || key == "relay" || key == "force_turn" || key == "force-turn") return "turn";
  return "direct";
}

bool IsTurnTransportMode(const std::string& mode) { return NormalizeTransportMode(mode) == "turn"; }

std::wstring TransportModeLabel(const std::string& mode) {
  return IsTurnTransportMode(mode) ? L"强制开启优化" : L"不开启优化";
}

std::wstring TransportModeStatusText(const std::string& mode) {
  return L"当前：" + TransportModeLabel(mode);
}

}  // namespace velmora::app
