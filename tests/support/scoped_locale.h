#pragma once
// Switches the process's C locale for one scope, the way the toolkit does
// from the user's environment at start-up.

#include <clocale>
#include <string>

namespace velmora::testing {

// A locale whose decimal separator is a comma; scripts/install-deps makes it
// where it is missing, so tests that need it never skip.
inline constexpr char kDecimalCommaLocale[] = "de_DE.UTF-8";

class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : old_(std::setlocale(LC_ALL, nullptr)) {
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, old_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  // False when the locale is not installed.
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

}  // namespace velmora::testing
