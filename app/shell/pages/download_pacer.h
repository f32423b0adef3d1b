#pragma once
// Holds a download to a byte rate by sleeping on the downloading thread, and
// reports its progress at most once per interval (the first and the last
// report always go out). The clock is injected so that tests can run the
// arithmetic without waiting.

#include <chrono>
#include <cstdint>
#include <functional>

#include "app/shell/pages/update_progress_texts.h"

namespace velmora::app {

class DownloadClock {
 public:
  virtual ~DownloadClock() = default;
  virtual std::chrono::nanoseconds Now() = 0;  // monotonic
  virtual void SleepFor(std::chrono::nanoseconds duration) = 0;
};

// std::chrono::steady_clock and std::this_thread::sleep_for.
DownloadClock& SteadyDownloadClock();

inline constexpr std::uint64_t kUpdateDownloadBytesPerSecond = 2'500'000;
inline constexpr std::chrono::milliseconds kUpdateProgressInterval{150};

using DownloadProgressCallback = std::function<void(const ShellAppUpdateProgress&)>;

class DownloadPacer {
 public:
  // A rate of 0 lifts the limit. `total` is the expected size, 0 if unknown.
  DownloadPacer(DownloadClock& clock, std::uint64_t bytes_per_second, std::uint64_t total,
                DownloadProgressCallback on_progress);

  // Starts the clock and reports once.
  void Start();
  // Counts bytes that arrived, sleeps as long as the rate asks, then reports
  // when the interval has passed.
  void Add(std::uint64_t bytes);
  // The last report, whatever the interval.
  void Finish();

  std::uint64_t downloaded() const { return downloaded_; }
  // The time the rate allows for the bytes so far, counted from the start.
  std::chrono::nanoseconds AllowedElapsed() const;

 private:
  void Report(bool force);

  DownloadClock& clock_;
  std::uint64_t bytes_per_second_;
  std::uint64_t total_;
  DownloadProgressCallback on_progress_;
  std::chrono::nanoseconds start_{};
  std::chrono::nanoseconds last_report_{};
  std::uint64_t downloaded_ = 0;
};

}  // namespace velmora::app
