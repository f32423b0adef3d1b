// The main of the benchmarks that run the WebRTC library in their own
// process: its log is cut to errors first, so that its chatter on stderr
// neither buries the figures nor runs inside what they measure.
#include <benchmark/benchmark.h>
#include <rtc_base/logging.h>

int main(int argc, char** argv) {
  rtc::LogMessage::LogToDebug(rtc::LS_ERROR);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
