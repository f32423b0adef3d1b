#pragma once
// Frames per second between two samples of a frame counter, as the
// diagnostics line prints it.

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::app {

// Returns "-1" when no rate can be given (first sample, missing counter, a
// counter that went down, less than 1 ms between samples), else the rate with
// two decimals. Updates stored_counter to the sample.
std::wstring FormatFrameRate(std::optional<int64_t> counter, std::optional<int64_t>& stored_counter,
                             int64_t last_sample_ns, int64_t now_ns);

}  // namespace velmora::app
