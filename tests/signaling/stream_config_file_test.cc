#include "signaling/stream_config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/text_conversion.h"
#include "signaling/probe_config.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using velmora::testing::ReadFileBytes;
using velmora::testing::TempFolder;

velmora::ProbeConfig Sample() {
  velmora::ProbeConfig config;
  config.api_base_url = "http://127.0.0.1:8080/";
  config.user_token = "token-123";
  config.client_id = "c1";
  config.device_id = 42;
  config.display_code = "云机-7";
  config.transport_mode = "relay";
  config.use_pro_token = true;
  config.h265_backend_override = "vaapi_video";
  return config;
}

unsigned ModeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(StreamConfigFile, ExactBytesAndPrivateMode) {
  TempFolder temp;
  const fs::path file = temp.path() / "new" / "folder" / "probe.stream.1.2.42.json";
  std::wstring error;
  ASSERT_TRUE(WriteStreamConfigFile(Utf8ToWide(file.string()), Sample(), &error))
      << WideToUtf8(error);
  EXPECT_EQ(ReadFileBytes(file),
            "{\n"
            "  \"api_base_url\": \"http://127.0.0.1:8080/\",\n"
            "  \"client_id\": \"c1\",\n"
            "  \"control\": true,\n"
            "  \"device_id\": 42,\n"
            "  \"display_code\": \"云机-7\",\n"
            "  \"h265_backend_override\": \"vaapi_video\",\n"
            "  \"platform\": \"app\",\n"
            "  \"transport_mode\": \"turn\",\n"
            "  \"ttl_seconds\": 1200,\n"
            "  \"use_pro_token\": true,\n"
            "  \"user_token\": \"token-123\",\n"
            "  \"watch\": true\n"
            "}");
  EXPECT_EQ(ModeOf(file), 0600u);

  // A file that was readable by others becomes private when rewritten.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  ASSERT_TRUE(WriteStreamConfigFile(Utf8ToWide(file.string()), Sample()));
  EXPECT_EQ(ModeOf(file), 0600u);
}

TEST(StreamConfigFile, FieldRules) {
  struct Case {
    const char* platform;
    const char* transport;
    const char* expected_platform;
    const char* expected_transport;
  };
  const Case cases[] = {
      {"", "relay", "app", "turn"},
      {"android", " Force-Turn\t", "android", "turn"},
      {"app", "udp", "app", "direct"},
      {"app", "", "app", "direct"},
  };
  TempFolder temp;
  const fs::path file = temp.path() / "probe.local.json";
  for (const auto& c : cases) {
    auto config = Sample();
    config.platform = c.platform;
    config.transport_mode = c.transport;
    ASSERT_TRUE(WriteStreamConfigFile(Utf8ToWide(file.string()), config));
    const auto doc = nlohmann::json::parse(ReadFileBytes(file));
    EXPECT_EQ(doc.size(), 12u);
    EXPECT_EQ(doc["platform"], c.expected_platform) << c.platform;
    EXPECT_EQ(doc["transport_mode"], c.expected_transport) << c.transport;
    EXPECT_TRUE(doc["ttl_seconds"].is_number_integer());
    EXPECT_EQ(doc["api_base_url"], "http://127.0.0.1:8080/");
  }
}

TEST(StreamConfigFile, LoaderReadsWhatTheWriterWrote) {
  TempFolder temp;
  const fs::path file = temp.path() / "probe.stream.json";
  const auto written = Sample();
  ASSERT_TRUE(WriteStreamConfigFile(Utf8ToWide(file.string()), written));
  const velmora::ProbeConfig loaded = velmora::LoadProbeConfig(file.string());
  EXPECT_EQ(loaded.api_base_url, written.api_base_url);
  EXPECT_EQ(loaded.user_token, written.user_token);
  EXPECT_EQ(loaded.client_id, written.client_id);
  EXPECT_EQ(loaded.device_id, written.device_id);
  EXPECT_EQ(loaded.display_code, written.display_code);
  EXPECT_EQ(loaded.transport_mode, "turn");
  EXPECT_EQ(loaded.use_pro_token, written.use_pro_token);
  EXPECT_EQ(loaded.h265_backend_override, written.h265_backend_override);
  EXPECT_EQ(loaded.ttl_seconds, 1200);
}

TEST(StreamConfigFile, FailuresLeaveTheOldFile) {
  TempFolder temp;
  const fs::path file = temp.path() / "probe.local.json";
  ASSERT_TRUE(WriteStreamConfigFile(Utf8ToWide(file.string()), Sample()));
  const std::string before = ReadFileBytes(file);
  auto bad = Sample();
  bad.user_token = "\xC0\xAF";
  std::wstring error;
  EXPECT_FALSE(WriteStreamConfigFile(Utf8ToWide(file.string()), bad, &error));
  EXPECT_TRUE(error.starts_with(L"保存推流配置失败: ")) << WideToUtf8(error);
  EXPECT_EQ(ReadFileBytes(file), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);

  std::ofstream(temp.path() / "plain") << "x";
  error.clear();
  EXPECT_FALSE(WriteStreamConfigFile(Utf8ToWide((temp.path() / "plain" / "f.json").string()),
                                     Sample(), &error));
  EXPECT_TRUE(error.starts_with(L"保存推流配置失败: ")) << WideToUtf8(error);
}

}  // namespace
}  // namespace velmora::app
