// The host's command line, group ids, per-launch file names and ids.

#include <gtest/gtest.h>

#include "app/shell/logic/launch_plan.h"
#include "tests/shell/shell_test_state.h"

namespace velmora::app {
namespace {

TEST(LaunchPlan, ArgumentsInTheirFixedOrder) {
  HostLaunchPlan plan;
  plan.executable = "/opt/app/velmora_controller_app";
  plan.config_path = "/root/config/probe.stream.1.2.3.json";
  plan.notify_endpoint = "/run/user/1000/shell.sock";
  EXPECT_EQ(BuildHostArguments(plan),
            (std::vector<std::string>{"/opt/app/velmora_controller_app", "--stream-window-host", "--config",
                                      "/root/config/probe.stream.1.2.3.json", "--close-notify-window",
                                      "/run/user/1000/shell.sock"}));
  plan.initial_frame = InitialFrame{720, 1280, 0};
  plan.group_ids = {3, 5};
  plan.close_event_name = "Local\\VelmoraStreamClose_9_1";
  plan.cleanup_event_name = "Local\\VelmoraStreamCleanup_9_2";
  plan.wait_cleanup_event_name = "Local\\VelmoraStreamCleanup_9_0";
  EXPECT_EQ(BuildHostArguments(plan),
            (std::vector<std::string>{"/opt/app/velmora_controller_app", "--stream-window-host", "--config",
                                      "/root/config/probe.stream.1.2.3.json", "--initial-frame-width", "720",
                                      "--initial-frame-height", "1280", "--initial-frame-rotation", "0",
                                      "--group-control-device-ids", "3,5", "--close-notify-event",
                                      "Local\\VelmoraStreamClose_9_1", "--cleanup-complete-event",
                                      "Local\\VelmoraStreamCleanup_9_2", "--wait-cleanup-event",
                                      "Local\\VelmoraStreamCleanup_9_0", "--close-notify-window",
                                      "/run/user/1000/shell.sock"}));
  plan.group_ids = {3};
  const auto args = BuildHostArguments(plan);
  EXPECT_EQ(std::find(args.begin(), args.end(), "--group-control-device-ids"), args.end()) << "one device is no group";
}

TEST(LaunchPlan, GroupIdsShownFirstEachOnce) {
  EXPECT_EQ(BuildGroupControlDeviceIds({7, 3, 7, 0, -2, 9}, 3), (std::vector<std::int64_t>{3, 7, 9}));
  EXPECT_EQ(BuildGroupControlDeviceIds({}, 4), (std::vector<std::int64_t>{4}));
  EXPECT_EQ(BuildGroupControlDeviceIds({0, -1}, 0), (std::vector<std::int64_t>{}));
}

TEST(LaunchPlan, PerLaunchFileNameAndOwner) {
  EXPECT_EQ(StreamConfigFilePath(L"/r/src/headless_rtc_probe/config/probe.local.json", 42, 77, 123456),
            L"/r/src/headless_rtc_probe/config/probe.stream.77.123456.42.json");
  EXPECT_EQ(StreamConfigFilePath(L"probe.local.json", 42, 77, 5), L"probe.stream.77.5.42.json");
  EXPECT_EQ(StreamConfigFilePid("probe.stream.77.123456.42.json"), std::optional<std::uint32_t>(77));
  EXPECT_FALSE(StreamConfigFilePid("probe.local.json").has_value());
  EXPECT_FALSE(StreamConfigFilePid("probe.stream..1.2.json").has_value());
  EXPECT_FALSE(StreamConfigFilePid("probe.stream.77.1.2.json.tmp").has_value());
  EXPECT_EQ(MakeStreamEventName(kStreamCloseEventPrefix, 12, 34), L"Local\\VelmoraStreamClose_12_34");
}

TEST(LaunchPlan, ClientIdIsAnUpperCaseVersion4Uuid) {
  const std::string id = MakeClientId(1, 2);
  ASSERT_EQ(id.size(), 4u + 36u) << id;
  EXPECT_EQ(id.substr(0, 4), "app-");
  const std::string uuid = id.substr(4);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(uuid[i], '-');
    } else {
      EXPECT_TRUE((uuid[i] >= '0' && uuid[i] <= '9') || (uuid[i] >= 'A' && uuid[i] <= 'F')) << uuid;
    }
  }
  EXPECT_EQ(uuid[14], '4');
  EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos);
  EXPECT_NE(MakeClientId(1, 2), id);
}

TEST(LaunchPlan, ProbeConfigTakesOnlyTheDecoderFromTheSeed) {
  ShellState state;
  state.prefs.api_base_url = "https://svc";
  state.prefs.transport_mode = " Relay ";
  state.prefs.use_pro_token = true;
  state.runtime->session_token = "tok";
  DeviceRecord device;
  device.id = 42;
  device.cloud_no = "C42";
  velmora::ProbeConfig seed;
  seed.api_base_url = "https://other";
  seed.ttl_seconds = 60;
  seed.watch = false;
  seed.h265_backend_override = "ffmpeg_software";
  velmora::ProbeConfig config = BuildLaunchProbeConfig(state, device, "app-X", seed);
  EXPECT_EQ(config.api_base_url, "https://svc");
  EXPECT_EQ(config.user_token, "tok");
  EXPECT_EQ(config.client_id, "app-X");
  EXPECT_EQ(config.device_id, 42);
  EXPECT_EQ(config.display_code, "C42");
  EXPECT_EQ(config.ttl_seconds, 1200);
  EXPECT_TRUE(config.watch);
  EXPECT_EQ(config.transport_mode, "turn");
  EXPECT_TRUE(config.use_pro_token);
  EXPECT_EQ(config.h265_backend_override, "ffmpeg_software");
  EXPECT_TRUE(BuildLaunchProbeConfig(state, device, "app-X", std::nullopt).h265_backend_override.empty());

  state.thumbnail_frame_widths = {720, 0};
  state.thumbnail_frame_heights = {1280, 1280};
  state.thumbnail_frame_rotations = {90, 0};
  ASSERT_TRUE(InitialFrameForDevice(state, 0).has_value());
  EXPECT_EQ(InitialFrameForDevice(state, 0)->rotation, 90);
  EXPECT_FALSE(InitialFrameForDevice(state, 1).has_value()) << "no frame yet";
  EXPECT_FALSE(InitialFrameForDevice(state, 2).has_value()) << "beyond the caches";
}

}  // namespace
}  // namespace velmora::app
