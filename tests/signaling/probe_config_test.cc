#include "signaling/probe_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace velmora {
namespace {

class ProbeConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("probe-config-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& content) {
    const auto path = dir_ / "probe.local.json";
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(ProbeConfigTest, MinimalFileTakesEveryDefault) {
  const ProbeConfig config =
      LoadProbeConfig(Write(R"({"api_base_url":"https://svc/","user_token":"u","device_id":7})"));
  EXPECT_EQ(config.api_base_url, "https://svc/");
  EXPECT_EQ(config.user_token, "u");
  EXPECT_EQ(config.device_id, 7);
  EXPECT_EQ(config.client_id, "");
  EXPECT_EQ(config.display_code, "");
  EXPECT_EQ(config.platform, "app");
  EXPECT_EQ(config.ttl_seconds, 1200);
  EXPECT_TRUE(config.watch);
  EXPECT_TRUE(config.control);
  EXPECT_EQ(config.transport_mode, "direct");
  EXPECT_FALSE(config.use_pro_token);
  EXPECT_EQ(config.h265_backend_override, "");
}

TEST_F(ProbeConfigTest, FullFileIsReadAsWritten) {
  const ProbeConfig config = LoadProbeConfig(Write(R"({
    "api_base_url":"http://127.0.0.1:1","user_token":"Bearer t","client_id":"c-1","platform":"pc",
    "device_id":42.9,"display_code":"D-9","ttl_seconds":-5,"watch":false,"control":false,
    "transport_mode":"turn","use_pro_token":true,"h265_backend_override":"vaapi_video","extra":[1]})"));
  EXPECT_EQ(config.client_id, "c-1");
  EXPECT_EQ(config.platform, "pc");
  EXPECT_EQ(config.device_id, 42);
  EXPECT_EQ(config.display_code, "D-9");
  EXPECT_EQ(config.ttl_seconds, -5);
  EXPECT_FALSE(config.watch);
  EXPECT_FALSE(config.control);
  EXPECT_EQ(config.transport_mode, "turn");
  EXPECT_TRUE(config.use_pro_token);
  EXPECT_EQ(config.h265_backend_override, "vaapi_video");
}

TEST_F(ProbeConfigTest, AcceptedValues) {
  const std::string base = R"("api_base_url":"a","user_token":"u","device_id":1)";
  struct Case {
    std::string members;
    std::function<bool(const ProbeConfig&)> check;
  };
  const Case cases[] = {
      {R"("platform":"")", [](const ProbeConfig& c) { return c.platform == "app"; }},
      {R"("ttl_seconds":true)", [](const ProbeConfig& c) { return c.ttl_seconds == 1; }},
      {R"("ttl_seconds":false)", [](const ProbeConfig& c) { return c.ttl_seconds == 0; }},
      {R"("ttl_seconds":0)", [](const ProbeConfig& c) { return c.ttl_seconds == 0; }},
      {R"("h265_backend_override":"")", [](const ProbeConfig& c) { return c.h265_backend_override.empty(); }},
      {R"("h265_backend_override":"ffmpeg_software")",
       [](const ProbeConfig& c) { return c.h265_backend_override == "ffmpeg_software"; }},
      {R"("h265_backend_override":"none")", [](const ProbeConfig& c) { return c.h265_backend_override == "none"; }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.check(LoadProbeConfig(Write("{" + base + "," + c.members + "}")))) << c.members;
  }
}

// Rule failures come in a fixed order and with exact texts.
TEST_F(ProbeConfigTest, RuleFailuresInOrder) {
  const std::string backend_text =
      "h265_backend_override must be empty, 'ffmpeg_software', 'vaapi_video', or 'none'.";
  const std::string transport_text = "transport_mode must be 'direct' or 'turn'.";
  struct Case {
    std::string json;
    std::string text;
  };
  const Case cases[] = {
      {R"({"api_base_url":"","user_token":"","device_id":0})", "api_base_url must not be empty."},
      {R"({"api_base_url":"a","user_token":"","device_id":0})", "user_token must not be empty."},
      {R"({"api_base_url":"a","user_token":"u","device_id":0,"transport_mode":"x"})",
       "device_id must be greater than zero."},
      {R"({"api_base_url":"a","user_token":"u","device_id":-3})", "device_id must be greater than zero."},
      {R"({"api_base_url":"a","user_token":"u","device_id":1,"transport_mode":"TURN"})", transport_text},
      {R"({"api_base_url":"a","user_token":"u","device_id":1,"transport_mode":" direct"})", transport_text},
      {R"({"api_base_url":"a","user_token":"u","device_id":1,"transport_mode":"relay","h265_backend_override":"x"})",
       transport_text},
      {R"({"api_base_url":"a","user_token":"u","device_id":1,"h265_backend_override":"VAAPI_VIDEO"})", backend_text},
      {R"({"api_base_url":"a","user_token":"u","device_id":1,"h265_backend_override":"vaapi"})", backend_text},
      {R"({"api_base_url":"a","user_token":"u","device_id":1,"h265_backend_override":"d3d11_video"})",
       backend_text},
  };
  for (const Case& c : cases) {
    try {
      LoadProbeConfig(Write(c.json));
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const nlohmann::json::exception& error) {
      ADD_FAILURE() << c.json << " gave the JSON error " << error.what();
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.text) << c.json;
    }
  }
}

// Malformed files and wrong types are the JSON library's own errors.
TEST_F(ProbeConfigTest, JsonLibraryErrors) {
  const std::string cases[] = {
      "",
      "[1,2]",
      R"({"user_token":"u","device_id":1})",
      R"({"api_base_url":"a","user_token":"u"})",
      R"({"api_base_url":"a","user_token":"u","device_id":"5"})",
      R"({"api_base_url":"a","user_token":"u","device_id":true})",
      R"({"api_base_url":"a","user_token":"u","device_id":1,"client_id":null})",
      R"({"api_base_url":"a","user_token":"u","device_id":1,"watch":1})",
      R"({"api_base_url":"a","user_token":"u","device_id":1,"ttl_seconds":"9"})",
      // Numbers the field cannot hold are type errors, not undefined casts.
      R"({"api_base_url":"a","user_token":"u","device_id":1e30})",
      R"({"api_base_url":"a","user_token":"u","device_id":-1e30})",
      R"({"api_base_url":"a","user_token":"u","device_id":18446744073709551615})",
      R"({"api_base_url":"a","user_token":"u","device_id":1,"ttl_seconds":2147483648})",
      R"({"api_base_url":"a","user_token":"u","device_id":1,"ttl_seconds":-3e9})",
      R"({"api_base_url":"a","user_token":"u","device_id":1} // note)",
      R"({"api_base_url":"a","user_token":"u","device_id":1} x)",
  };
  for (const std::string& json : cases) {
    EXPECT_THROW(LoadProbeConfig(Write(json)), nlohmann::json::exception) << json;
  }
}

// The per-launch file holds the user's token; a syntax error inside it must
// not quote it into the text the callers log and show.
TEST_F(ProbeConfigTest, SyntaxErrorsDoNotQuoteTheFile) {
  const std::string cases[] = {
      "{\"api_base_url\":\"a\",\"user_token\":\"tok-secret\n1\",\"device_id\":1}",
      "{\"api_base_url\":\"a\",\"user_token\":\"tok-secret",
      "{\"api_base_url\":\"a\",\"user_token\":tok-secret}",
  };
  for (const std::string& text : cases) {
    try {
      LoadProbeConfig(Write(text));
      ADD_FAILURE() << "accepted " << text;
    } catch (const nlohmann::json::exception& error) {
      const std::string what = error.what();
      EXPECT_TRUE(what.starts_with("[json.exception.parse_error.101] parse error at line ")) << what;
      EXPECT_EQ(what.find("tok-secret"), std::string::npos) << what;
      EXPECT_EQ(what.find("last read"), std::string::npos) << what;
    }
  }
}

TEST_F(ProbeConfigTest, MissingFileNamesThePath) {
  const std::string path = (dir_ / "absent.json").string();
  try {
    LoadProbeConfig(path);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), "Could not open config file: " + path);
  }
}

}  // namespace
}  // namespace velmora
