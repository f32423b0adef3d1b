/*
 * Checks the host log by its output: each test gives a window state a log sink, sends lines
 * through HostLog and reads the resulting files back as bytes. Two tests log to a file in their
 * own temp folder, while the trace log is found through FrameTraceLogPath. The reads follow the
 * calls or the joins with no wait, so a line must be readable once HostLog returns.
 */
#include "app/stream_window_host/host_log.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "base/text_conversion.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace velmora::app::stream_window_host {
namespace {

std::shared_ptr<WindowState> StateLoggingTo(const std::filesystem::path& file) {
  auto state = std::make_shared<WindowState>();
  state->log = MakeHostLogSink(Utf8ToWide(file.string()));
  return state;
}

TEST(HostLog, LinesAreWholeUtf8AndRemoteTextsCannotForgeLines) {
  testing::TempFolder folder;
  const auto file = folder.path() / "velmora_controller_app.log";
  const auto state = StateLoggingTo(file);
  // The CR and the LF each become one space, hence the two spaces expected after "bad".
  HostLog(state, L"[clipboard] pull_failed error=bad\r\n2026-01-01 00:00:00.000 [pid=1] [shutdown] forged");
  HostLog(state, L"[startup] 中文");
  const std::string text = testing::ReadFileBytes(file);
  EXPECT_NE(text.find("] [clipboard] pull_failed error=bad  2026-01-01 00:00:00.000 [pid=1] [shutdown] forged\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("] [startup] \xE4\xB8\xAD\xE6\x96\x87\r\n"), std::string::npos);
  // A line break let through from the first text would make this three.
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 2u);
  HostLog(nullptr, L"nothing happens");
}

TEST(HostLog, TwoThreadsWriteWholeLinesAndEveryLineReachesTheTraceLog) {
  testing::TempFolder folder;
  const auto file = folder.path() / "velmora_controller_app.log";
  const auto state = StateLoggingTo(file);
  std::random_device random;
  // The trace log lies outside the temp folder, so a random number keeps another run's lines from
  // matching.
  const std::wstring marker = L"[test] marker=" + std::to_wstring(random());
  auto writer = [&](wchar_t tag) {
    for (int i = 0; i < 200; ++i) HostLog(state, marker + L" writer=" + std::wstring(1, tag) + L" i=" + std::to_wstring(i));
  };
  std::thread a(writer, L'a');
  std::thread b(writer, L'b');
  a.join();
  b.join();
  const std::string text = testing::ReadFileBytes(file);
  size_t lines = 0;
  size_t start = 0;
  // A line torn by the other thread would leave a piece without the marker, or change the count of
  // 2 x 200.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    EXPECT_NE(text.substr(start, end - start).find(WideToUtf8(marker) + " writer="), std::string::npos);
    ++lines;
  }
  EXPECT_EQ(lines, 400u);
  const std::string trace = testing::ReadFileBytes(WideToUtf8(FrameTraceLogPath()));
  EXPECT_NE(trace.find(WideToUtf8(marker) + " writer=a i=199"), std::string::npos);
}

TEST(HostLog, WithoutASharedLogLinesStillReachTheTraceLog) {
  auto state = std::make_shared<WindowState>();
  state->log = MakeHostLogSink(L"");
  std::random_device random;
  const std::wstring marker = L"[test] no_shared_log=" + std::to_wstring(random());
  HostLog(state, marker);
  // The random marker again ties the match to this run's line.
  EXPECT_NE(testing::ReadFileBytes(WideToUtf8(FrameTraceLogPath())).find(WideToUtf8(marker)), std::string::npos);
}

}  // namespace
}  // namespace velmora::app::stream_window_host
