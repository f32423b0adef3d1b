#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "tests/support/temp_folder.h"
#include "vykrtc/backend_choice.h"
#include "vykrtc/decoder_debug_state.h"
#include "vykrtc/environment.h"

namespace vykrtc::internal {
namespace {

PlatformProbeResults Probe(bool software, bool vaapi) {
  PlatformProbeResults probe;
  probe.ffmpeg_software = {software, software ? "ffmpeg_software" : "none", software ? "sw ok" : "sw missing"};
  probe.vaapi_video = {vaapi, vaapi ? "vaapi_video" : "none", vaapi ? "va ok" : "no DRM render node"};
  return probe;
}

TEST(BackendChoice, Table) {
  struct Case {
    const char* name;
    bool software;
    bool vaapi;
    const char* config;
    const char* env;  // null: unset
    bool available;
    const char* backend;
    const char* summary_end;
  };
  const Case cases[] = {
      {"software only", true, false, "", nullptr, true, "ffmpeg_software", "VAAPI: no DRM render node"},
      {"hardware first", true, true, "", nullptr, true, "vaapi_video", "VAAPI: va ok"},
      {"nothing", false, false, "", nullptr, false, "none", "VAAPI: no DRM render node"},
      {"env upper case", true, true, "", "SOFTWARE", true, "ffmpeg_software", "; override(env)=ffmpeg_software"},
      {"env with a blank", true, false, "", " software", true, "ffmpeg_software", "; override_invalid(env)"},
      {"runtime first, even invalid", true, true, "d3d11", "vaapi", true, "vaapi_video",
       "; override_invalid(runtime)"},
      {"disable", true, false, "disable", nullptr, false, "none", "; override(runtime)=none"},
      {"unavailable does not fall back", true, false, "vaapi", nullptr, false, "none",
       "; override(runtime)=vaapi_video:unavailable"},
      {"alias ffmpeg", true, true, "FFmpeg", nullptr, true, "ffmpeg_software", "; override(runtime)=ffmpeg_software"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.env != nullptr) {
      ::setenv(kBackendOverrideVariable, c.env, 1);
    } else {
      ::unsetenv(kBackendOverrideVariable);
    }
    RuntimeConfig config;
    config.h265_backend_override = c.config;
    const PlatformH265BackendStatus choice = ChoosePlatformH265Backend(config, Probe(c.software, c.vaapi));
    EXPECT_EQ(choice.available, c.available);
    EXPECT_EQ(choice.backend, c.backend);
    EXPECT_EQ(choice.detail.rfind("FFMPEG: ", 0), 0u);
    const std::string end = c.summary_end;
    ASSERT_GE(choice.detail.size(), end.size());
    EXPECT_EQ(choice.detail.substr(choice.detail.size() - end.size()), end) << choice.detail;
  }
  ::unsetenv(kBackendOverrideVariable);
}

TEST(BackendProbe, NoRenderNodeIsReportedCleanly) {
  const PlatformH265BackendStatus vaapi = ProbeVaapiHevc("/nonexistent/dri");
  EXPECT_FALSE(vaapi.available);
  EXPECT_EQ(vaapi.backend, "none");
  EXPECT_EQ(vaapi.detail, "no DRM render node under /nonexistent/dri");
  const PlatformH265BackendStatus software = ProbeFfmpegSoftwareHevc();
  EXPECT_TRUE(software.available);
  EXPECT_EQ(software.backend, "ffmpeg_software");
  // This machine has no GPU: the real probe must say why, not fail.
  const PlatformH265BackendStatus real = ProbeVaapiHevc("/dev/dri");
  if (!real.available) {
    EXPECT_FALSE(real.detail.empty());
  }
}

TEST(BackendProbe, ARenderNodeIsChosenOnlyWhenItsDriverDecodesHevcMain) {
  const velmora::testing::TempFolder temp;
  for (const char* name : {"renderD128", "renderD129", "card0"}) std::ofstream(temp.path() / name) << "";
  const std::string first = (temp.path() / "renderD128").string();
  const std::string second = (temp.path() / "renderD129").string();
  std::vector<std::string> asked;
  const auto query_with = [&](bool second_decodes) {
    return [&asked, &second, second_decodes](const std::filesystem::path& node) {
      asked.push_back(node.string());
      VaapiNodeAnswer answer;
      if (node.string() == second) {
        answer.initialized = second_decodes;
        answer.hevc_main_decode = second_decodes;
        answer.driver = "good driver";
        answer.error = "no such device";
      } else {
        answer.initialized = true;  // opens, but knows no HEVC
        answer.driver = "fake driver";
      }
      return answer;
    };
  };

  PlatformProbeResults probe;
  probe.ffmpeg_software = ProbeFfmpegSoftwareHevc();
  probe.vaapi_video = ProbeVaapiHevc(temp.path(), query_with(false));
  EXPECT_EQ(asked, (std::vector<std::string>{first, second}));
  EXPECT_FALSE(probe.vaapi_video.available);
  EXPECT_EQ(probe.vaapi_video.detail, "VA-API device " + first + " (fake driver) has no HEVC Main decode profile; " +
                                          "VA-API on " + second + " does not start: no such device");
  ::unsetenv(kBackendOverrideVariable);
  const PlatformH265BackendStatus choice = ChoosePlatformH265Backend(RuntimeConfig{}, probe);
  EXPECT_TRUE(choice.available);
  EXPECT_EQ(choice.backend, "ffmpeg_software");
  EXPECT_TRUE(choice.device.empty());
  EXPECT_NE(choice.detail.find("has no HEVC Main decode profile"), std::string::npos) << choice.detail;

  // The node that answered is the one the decoders open.
  probe.vaapi_video = ProbeVaapiHevc(temp.path(), query_with(true));
  EXPECT_TRUE(probe.vaapi_video.available);
  EXPECT_EQ(probe.vaapi_video.detail, "VA-API device " + second + " (good driver) decodes HEVC Main");
  const PlatformH265BackendStatus hardware = ChoosePlatformH265Backend(RuntimeConfig{}, probe);
  EXPECT_EQ(hardware.backend, "vaapi_video");
  EXPECT_EQ(hardware.device, second);

  // libva itself on something that is no render node: a reason, no crash.
  const VaapiNodeAnswer real = QueryVaapiNode(first);
  EXPECT_FALSE(real.initialized);
  EXPECT_FALSE(real.hevc_main_decode);
  EXPECT_FALSE(real.error.empty());
  EXPECT_FALSE(QueryVaapiNode(temp.path() / "missing").error.empty());
}

TEST(GraphicsReport, WrittenOnceThenReused) {
  const velmora::testing::TempFolder temp;
  const std::filesystem::path& folder = temp.path();
  PlatformProbeResults results = Probe(true, false);
  std::string path;
  std::string status;
  RequestGraphicsReport(folder / "logs", results, &path, &status);
  EXPECT_EQ(status, "written");
  EXPECT_EQ(path, (folder / "logs" / "dxdiag.txt").string());
  EXPECT_GT(std::filesystem::file_size(path), 0u);
  RequestGraphicsReport(folder / "logs", results, &path, &status);
  EXPECT_EQ(status, "existing");
  std::filesystem::resize_file(path, 0);
  RequestGraphicsReport(folder / "logs", results, &path, &status);
  EXPECT_EQ(status, "written");
}

TEST(DecoderDebugState, EventsAndCounters) {
  PlatformH265DecoderDebugState state;
  EXPECT_EQ(state.LastEvent(), "uninitialized");
  EXPECT_EQ(state.LastFrameKind(), "unknown");
  EXPECT_EQ(state.LastNalUnitType(), -1);
  for (int i = 1; i <= 13; ++i) state.NoteEvent("event_" + std::to_string(i));
  const auto recent = state.RecentEvents();
  ASSERT_EQ(recent.size(), 12u);
  EXPECT_EQ(recent.front(), "event_2");
  EXPECT_EQ(recent.back(), "event_13");
  state.NoteEvent("open_Failed:0x887a0001");
  EXPECT_TRUE(state.FailureSnapshot().empty());
  state.NoteEvent("ffmpeg_open_failed:0x1");
  state.NoteEvent("second_failed");
  const auto snapshot = state.FailureSnapshot();
  ASSERT_FALSE(snapshot.empty());
  EXPECT_EQ(snapshot.back(), "ffmpeg_open_failed:0x1");
  state.NoteFrame(true, 19, true, true, 1234, 90000);
  state.NoteFrame(false, 1, false, false, 99, 93000);
  EXPECT_EQ(state.KeyFrames(), 1);
  EXPECT_EQ(state.DeltaFrames(), 1);
  EXPECT_EQ(state.LastFrameKind(), "delta");
  EXPECT_EQ(state.LastRtpTimestamp(), 93000u);
}

TEST(Environment, ReadersTable) {
  const char* name = "VYKRTC_TEST_VALUE";
  struct FlagCase {
    const char* value;
    bool flag;
  };
  for (const FlagCase& c : {FlagCase{"yes", true}, {"True", true}, {"1", true}, {"on", false}, {"0", false},
                            {"", false}, {"yyyyyyyyyyyyyyyy", false}}) {
    ::setenv(name, c.value, 1);
    EXPECT_EQ(ReadEnvironmentFlag(name), c.flag) << c.value;
  }
  struct IntCase {
    const char* value;
    int32_t result;
  };
  for (const IntCase& c : {IntCase{" -12", -12}, {"42abc", 42}, {"abc", 6}, {"99999999999", INT32_MAX}, {"", 6}}) {
    ::setenv(name, c.value, 1);
    EXPECT_EQ(ReadEnvironmentInt(name, 6), c.result) << c.value;
  }
  ::setenv(name, std::string(63, 'a').c_str(), 1);
  EXPECT_TRUE(ReadEnvironmentString(name).has_value());
  ::setenv(name, std::string(64, 'a').c_str(), 1);
  EXPECT_FALSE(ReadEnvironmentString(name).has_value());
  ::unsetenv(name);
  EXPECT_FALSE(ReadEnvironmentString(name).has_value());
  EXPECT_EQ(FormatHex(-2147024891), "0x80070005");
  EXPECT_EQ(FormatHex(0), "0x0");
}

}  // namespace
}  // namespace vykrtc::internal
