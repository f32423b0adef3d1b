#include "app/controller_session/frame_rate.h"

#include <charconv>

namespace velmora::app {

std::wstring FormatFrameRate(std::optional<int64_t> counter, std::optional<int64_t>& stored_counter,
                             int64_t last_sample_ns, int64_t now_ns) {
  if (!counter) {
    stored_counter.reset();
    return L"-1";
  }
  if (last_sample_ns == 0 || !stored_counter || *counter < *stored_counter) {
    stored_counter = counter;
    return L"-1";
  }
  const int64_t delta = *counter - *stored_counter;
  stored_counter = counter;
  const int64_t span_ns = now_ns - last_sample_ns;
  if (span_ns <= 999'999) return L"-1";
  const int64_t elapsed_ms = span_ns / 1'000'000;
  const double rate = static_cast<double>(delta) * 1000.0 / static_cast<double>(elapsed_ms);
  // to_chars ignores the process locale, which a GUI host may have changed.
  char text[64];
  const auto result = std::to_chars(text, text + sizeof(text), rate, std::chars_format::fixed, 2);
  return std::wstring(text, result.ptr);
}

}  // namespace velmora::app
