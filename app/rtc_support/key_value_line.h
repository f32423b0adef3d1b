#pragma once
// Builds the single-line "tag key=value key=value" reports of the media code.
// Values are written as they are (never quoted); service and library texts
// arrive as UTF-8 and are converted on the way in.

#include <optional>
#include <string>
#include <utility>

#include "base/text_conversion.h"

namespace velmora::app {

class KeyValueLine {
 public:
  explicit KeyValueLine(std::wstring tag) : line_(std::move(tag)) {}

  KeyValueLine& Text(const wchar_t* key, const std::string& value) { return Raw(key, Utf8ToWide(value)); }
  KeyValueLine& Flag(const wchar_t* key, bool value) { return Raw(key, value ? L"1" : L"0"); }
  template <typename Number>
  KeyValueLine& Int(const wchar_t* key, Number value) {
    return Raw(key, std::to_wstring(value));
  }
  // An unknown statistic reads -1.
  template <typename Number>
  KeyValueLine& Statistic(const wchar_t* key, const std::optional<Number>& value) {
    return Raw(key, value ? std::to_wstring(*value) : std::wstring(L"-1"));
  }
  KeyValueLine& Poc(const wchar_t* key, const std::optional<int>& value) {
    return Raw(key, value ? std::to_wstring(*value) : std::wstring(L"none"));
  }
  // key null: the value directly after the tag, which then ends with "key=".
  KeyValueLine& Raw(const wchar_t* key, const std::wstring& value) {
    if (key != nullptr) {
      line_ += L' ';
      line_ += key;
      line_ += L'=';
    }
    line_ += value;
    return *this;
  }
  std::wstring Take() { return std::move(line_); }

 private:
  std::wstring line_;
};

}  // namespace velmora::app
