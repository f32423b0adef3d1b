// The WebRTC library's own log: silent on stderr unless VYKRTC_WEBRTC_LOG
// asks for it. Each case runs in a fresh process, since the level is set
// once per process by its first runtime.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_folder.h"
#include "tests/vykrtc/session_recorder.h"
#include "vykrtc/library_log.h"
#include "vykrtc/runtime.h"

namespace vykrtc {
namespace {

using namespace std::chrono_literals;
using internal::LibraryLogLevel;
using internal::ParseLibraryLogLevel;

TEST(LibraryLog, TheSwitchNamesTheLeastSevereLinePrinted) {
  const struct {
    std::optional<std::string> value;
    LibraryLogLevel level;
  } cases[] = {
      {std::nullopt, LibraryLogLevel::kOff}, {"0", LibraryLogLevel::kOff},
      {"none", LibraryLogLevel::kOff},       {"loud", LibraryLogLevel::kOff},
      {"1", LibraryLogLevel::kVerbose},      {"Verbose", LibraryLogLevel::kVerbose},
      {"info", LibraryLogLevel::kInfo},      {"WARNING", LibraryLogLevel::kWarning},
      {"error", LibraryLogLevel::kError},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseLibraryLogLevel(c.value), c.level) << c.value.value_or("(unset)");
}

// A runtime and a session that makes its offer and closes, as a controller
// does; the process then ends without its own output.
void RunASession(const char* switch_value) {
  if (switch_value != nullptr) {
    ::setenv("VYKRTC_WEBRTC_LOG", switch_value, 1);
  } else {
    ::unsetenv("VYKRTC_WEBRTC_LOG");
  }
  bool offered = false;
  {
    velmora::testing::TempFolder root;
    std::filesystem::create_directories(root.path() / "logs");
    ::setenv("VELMORA_NATIVE_ROOT", root.path().c_str(), 1);
    RuntimeConfig config;
    config.loopback_only = true;
    auto runtime = CreateRuntime(config);
    testing::SessionRecorder recorder;
    SessionConfig session_config;
    session_config.watch = true;
    session_config.control = true;
    auto session = runtime->CreateSession(session_config, &recorder);
    session->Start();
    offered = recorder.WaitFor(20s, [&] { return recorder.offer.has_value(); });
    session->Close();
  }
  std::_Exit(offered ? 0 : 3);
}

// The library's lines name their source file and line: "(file.cc:42): ...".
constexpr const char* kLibraryLine = R"(\.cc:[0-9]+\): )";

TEST(LibraryLogDeathTest, SilentOnStderrByDefaultAndVerboseWhenAsked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunASession(nullptr), ::testing::ExitedWithCode(0), ::testing::Not(::testing::ContainsRegex(kLibraryLine)));
  EXPECT_EXIT(RunASession("verbose"), ::testing::ExitedWithCode(0), ::testing::ContainsRegex(kLibraryLine));
}

}  // namespace
}  // namespace vykrtc
