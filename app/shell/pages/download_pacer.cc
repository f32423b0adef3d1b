#include "app/shell/pages/download_pacer.h"

#include <thread>

namespace velmora::app {
namespace {

// Byte counts times rates can pass 64 bits on the way to a quotient that fits.
__extension__ using Wide = unsigned __int128;

class SteadyClock final : public DownloadClock {
 public:
  std::chrono::nanoseconds Now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
  void SleepFor(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

DownloadClock& SteadyDownloadClock() {
  static SteadyClock clock;
  return clock;
}

DownloadPacer::DownloadPacer(DownloadClock& clock, std::uint64_t bytes_per_second, std::uint64_t total,
                             DownloadProgressCallback on_progress)
    : clock_(clock), bytes_per_second_(bytes_per_second), total_(total), on_progress_(std::move(on_progress)) {}

void DownloadPacer::Start() {
  start_ = clock_.Now();
  last_report_ = start_ - std::chrono::milliseconds(250);
  Report(true);
}

std::chrono::nanoseconds DownloadPacer::AllowedElapsed() const {
  if (bytes_per_second_ == 0) return std::chrono::nanoseconds(0);
  const auto micros = static_cast<Wide>(downloaded_) * 1'000'000 / bytes_per_second_;
  return std::chrono::microseconds(static_cast<std::int64_t>(micros));
}

void DownloadPacer::Add(std::uint64_t bytes) {
  downloaded_ += bytes;
  if (bytes_per_second_ != 0 && downloaded_ != 0) {
    const std::chrono::nanoseconds elapsed = clock_.Now() - start_;
    const std::chrono::nanoseconds allowed = AllowedElapsed();
    if (elapsed < allowed) clock_.SleepFor(allowed - elapsed);
  }
  Report(false);
}

void DownloadPacer::Finish() { Report(true); }

void DownloadPacer::Report(bool force) {
  if (!on_progress_) return;
  const std::chrono::nanoseconds now = clock_.Now();
  if (!force && now - last_report_ < kUpdateProgressInterval) return;
  ShellAppUpdateProgress progress;
  progress.downloaded = downloaded_;
  progress.total = total_;
  const std::int64_t elapsed_ns = (now - start_).count();
  if (elapsed_ns >= 1000) {
    progress.speed = static_cast<std::uint64_t>(static_cast<Wide>(downloaded_) * 1'000'000 /
                                                static_cast<std::uint64_t>(elapsed_ns / 1000));
  }
  on_progress_(progress);
  last_report_ = now;
}

}  // namespace velmora::app
