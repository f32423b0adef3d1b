#include "app/stream_window_host/host_arguments.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/temp_folder.h"

namespace velmora::app::stream_window_host {
namespace {

HostArguments Parse(std::vector<const char*> args) {
  args.insert(args.begin(), {"velmora_controller_app", "--stream-window-host"});
  return ParseHostArguments(static_cast<int>(args.size()), args.data());
}

TEST(HostArguments, DefaultsWithoutOptions) {
  testing::ScopedEnv env("VYKRTC_DISABLE_D3D12_DIRECT", nullptr);
  const HostArguments args = Parse({});
  EXPECT_EQ(args.config_path, DefaultHostConfigPath());
  EXPECT_TRUE(args.close_notify_event_name.empty());
  EXPECT_TRUE(args.close_notify_window.empty());
  EXPECT_EQ(args.frame_width_arg, 0);
  EXPECT_TRUE(args.group_control_device_ids.empty());
  EXPECT_FALSE(args.guarded_direct);
  EXPECT_FALSE(args.smoke_test_timeout_ms);
  EXPECT_TRUE(args.direct_d3d12);
  EXPECT_EQ(args.relaunch_attempt, 0);
}

TEST(HostArguments, EveryOptionAsTheShellWritesIt) {
  const HostArguments args =
      Parse({"--config", "/tmp/probe.stream.1.json", "--initial-frame-width", "720", "--initial-frame-height", "1280",
             "--initial-frame-rotation", "90", "--group-control-device-ids", "5,7,9", "--close-notify-event",
             "Local\\VelmoraStreamClose_1_2", "--cleanup-complete-event", "Local\\VelmoraStreamCleanup_1_2",
             "--wait-cleanup-event", "Local\\VelmoraStreamCleanup_1_1", "--close-notify-window",
             "velmora-shell-1.sock"});
  EXPECT_EQ(args.config_path, "/tmp/probe.stream.1.json");
  EXPECT_EQ(args.frame_width_arg, 720);
  EXPECT_EQ(args.frame_height_arg, 1280);
  EXPECT_EQ(args.frame_rotation_arg, 90);
  EXPECT_EQ(args.group_control_device_ids, (std::vector<std::int64_t>{5, 7, 9}));
  EXPECT_EQ(args.close_notify_event_name, "Local\\VelmoraStreamClose_1_2");
  EXPECT_EQ(args.cleanup_complete_event_name, "Local\\VelmoraStreamCleanup_1_2");
  EXPECT_EQ(args.wait_cleanup_event_name, "Local\\VelmoraStreamCleanup_1_1");
  EXPECT_EQ(args.close_notify_window, "velmora-shell-1.sock");
}

TEST(HostArguments, QuirksOfTheScan) {
  struct Case {
    std::vector<const char*> args;
    std::function<void(const HostArguments&)> check;
  };
  const std::vector<Case> cases = {
      // An option without its value ends the scan and keeps the default.
      {{"--config"}, [](const HostArguments& a) { EXPECT_EQ(a.config_path, DefaultHostConfigPath()); }},
      // Bad sizes are consumed and ignored; digits first are read.
      {{"--initial-frame-width", "0", "--initial-frame-height", "abc"},
       [](const HostArguments& a) {
         EXPECT_EQ(a.frame_width_arg, 0);
         EXPECT_EQ(a.frame_height_arg, 0);
       }},
      {{"--initial-frame-width", " 720px"}, [](const HostArguments& a) { EXPECT_EQ(a.frame_width_arg, 720); }},
      // A non-positive rotation resets an earlier one.
      {{"--initial-frame-rotation", "90", "--initial-frame-rotation", "-90"},
       [](const HostArguments& a) { EXPECT_EQ(a.frame_rotation_arg, 0); }},
      {{"--group-control-device-ids", "12,,12,abc,-3,40"},
       [](const HostArguments& a) { EXPECT_EQ(a.group_control_device_ids, (std::vector<std::int64_t>{12, 40})); }},
      {{"--group-control-device-ids", "0"}, [](const HostArguments& a) { EXPECT_TRUE(a.group_control_device_ids.empty()); }},
      {{"--guarded-direct-smoketest"},
       [](const HostArguments& a) {
         EXPECT_TRUE(a.guarded_direct);
         EXPECT_EQ(a.smoke_test_timeout_ms, 15000u);
       }},
      {{"--guarded-direct-smoketest", "30"}, [](const HostArguments& a) { EXPECT_EQ(a.smoke_test_timeout_ms, 30000u); }},
      {{"--guarded-direct-smoketest", "--config", "/x.json"},
       [](const HostArguments& a) {
         EXPECT_EQ(a.smoke_test_timeout_ms, 15000u);
         EXPECT_EQ(a.config_path, "/x.json");
       }},
      {{"--guarded-direct-smoketest", "0"}, [](const HostArguments& a) { EXPECT_EQ(a.smoke_test_timeout_ms, 15000u); }},
      {{"--guarded-direct-smoketest", "4294968"},
       [](const HostArguments& a) { EXPECT_EQ(a.smoke_test_timeout_ms, 15000u); }},
      {{"--guarded-direct-smoketest", "4294967"},
       [](const HostArguments& a) { EXPECT_EQ(a.smoke_test_timeout_ms, 4294967000u); }},
      // The relaunch counter reads like strtoul on 32 bits.
      {{"--relaunch-attempt", "2"}, [](const HostArguments& a) { EXPECT_EQ(a.relaunch_attempt, 2); }},
      {{"--relaunch-attempt", "x", "--relaunch-attempt", "-1"},
       [](const HostArguments& a) { EXPECT_EQ(a.relaunch_attempt, -1); }},
      // Only a plain socket name is taken; a path or a handle number's text
      // never reaches the file system as a path.
      {{"--close-notify-window", "../../etc/x"}, [](const HostArguments& a) { EXPECT_TRUE(a.close_notify_window.empty()); }},
      {{"--close-notify-window", "0x1A2B"}, [](const HostArguments& a) { EXPECT_EQ(a.close_notify_window, "0x1A2B"); }},
      // Options are matched whole: no "=" form, no prefix.
      {{"--config=/x.json", "--conf", "/y.json"},
       [](const HostArguments& a) { EXPECT_EQ(a.config_path, DefaultHostConfigPath()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args.front());
    c.check(Parse(c.args));
  }
}

TEST(HostArguments, TheEnvironmentDisablesOpenGlUnlessGuarded) {
  {
    testing::ScopedEnv env("VYKRTC_DISABLE_D3D12_DIRECT", "1");
    EXPECT_FALSE(Parse({}).direct_d3d12);
    EXPECT_TRUE(Parse({"--guarded-direct"}).direct_d3d12);
  }
  for (const char* value : {"1 ", "01", "true", ""}) {
    testing::ScopedEnv env("VYKRTC_DISABLE_D3D12_DIRECT", value);
    EXPECT_TRUE(Parse({}).direct_d3d12) << "'" << value << "'";
  }
}

TEST(HostArguments, NumberReaders) {
  EXPECT_EQ(ParsePositiveInt("  +42abc"), 42);
  EXPECT_FALSE(ParsePositiveInt("-5"));
  EXPECT_FALSE(ParsePositiveInt("2147483648"));
  EXPECT_EQ(ParsePositiveInt("2147483647"), 2147483647);
  EXPECT_FALSE(ParseSmokeTestSeconds("-1"));
  EXPECT_EQ(ParseSmokeTestSeconds("1"), 1000u);
  EXPECT_EQ(ParseDeviceIdList("7, 5 ,7,,9x"), (std::vector<std::int64_t>{7, 5, 9}));
}

}  // namespace
}  // namespace velmora::app::stream_window_host
