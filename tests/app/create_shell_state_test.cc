/*
 * Runs CreateShellState against a throwaway root folder and checks what it leaves behind: paths
 * and preferences in the state, the H.265 override in the process environment, and lines in the
 * shared log. The fixture points VELMORA_NATIVE_ROOT at that folder, so a test writes its settings
 * files first, then creates the state, then reads the log back. Log lines are checked by position:
 * a normal start gives three, and a preferences failure or a pending password puts one more in
 * front.
 */
#include "app/shell_state/create_shell_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/text_conversion.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/temp_folder.h"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using velmora::testing::ScopedEnv;
using velmora::testing::TempFolder;

class CreateShellStateTest : public ::testing::Test {
 protected:
  // Both folders are made up front because WriteConfig creates no parents; in a missing folder its
  // write would fail without a word.
  CreateShellStateTest() : root_env_("VELMORA_NATIVE_ROOT", temp_.path().c_str()) {
    fs::create_directories(Config());
    fs::create_directories(temp_.path() / "logs");
  }

  fs::path Config() const { return temp_.path() / "src" / "headless_rtc_probe" / "config"; }

  void WriteConfig(const char* name, const std::string& text) {
    std::ofstream(Config() / name, std::ios::binary) << text;
  }

  // The message parts of the shared log's lines.
  std::vector<std::string> LogMessages() const {
    std::ifstream in(temp_.path() / "logs" / "velmora_controller_app.log", std::ios::binary);
    std::vector<std::string> messages;
    std::string line;
    while (std::getline(in, line)) {
      // The first "] " ends the line's prefix, so brackets in the message itself survive. For "[t]
      // [shell] x\r" start is 2 and the size 14, so substr(4, 9) gives "[shell] x".
      const size_t start = line.find("] ");
      messages.push_back(line.substr(start + 2, line.size() - start - 3));  // drop "\r"
    }
    return messages;
  }

  // Members are built in the order declared here, and root_env_ takes its value from temp_, so the
  // folder has to stay first.
  TempFolder temp_;
  ScopedEnv root_env_;
  // Starts with a value, so that a removal by CreateShellState can be told from a variable that
  // was never set.
  ScopedEnv override_env_{kH265BackendOverrideVariable, "inherited"};
};

TEST_F(CreateShellStateTest, OverrideFromProbeConfig) {
  struct Case {
    const char* name;
    const char* probe;  // null: no file
    const char* variable;  // expected value, null: removed
    const char* log_line_start;
  };
  // Without a usable string in the file the inherited value must go, not stay; a string is passed
  // on as written.
  const Case cases[] = {
      {"no file", nullptr, nullptr, "[shell] loaded_h265_backend_override_read_failed=open_failed"},
      {"no key", "{\"transport_mode\": \"turn\"}", nullptr, "[shell] loaded_h265_backend_override="},
      {"number", "{\"h265_backend_override\": 3}", nullptr,
       "[shell] loaded_h265_backend_override_read_failed=[json.exception.type_error.302]"},
      {"not an object", "[1]", nullptr, "[shell] loaded_h265_backend_override_read_failed=[json"},
      {"blanks kept", "{\"h265_backend_override\": \" vaapi \"}", " vaapi ",
       "[shell] loaded_h265_backend_override= vaapi "},
  };
  for (const auto& c : cases) {
    fs::remove(Config() / "probe.local.json");
    // Lines left from the previous case would break the count of three below.
    fs::remove(temp_.path() / "logs" / "velmora_controller_app.log");
    ::setenv(kH265BackendOverrideVariable, "inherited", 1);
    if (c.probe != nullptr) WriteConfig("probe.local.json", c.probe);
    auto state = CreateShellState();
    ASSERT_NE(state, nullptr);
    const char* variable = std::getenv(kH265BackendOverrideVariable);
    if (c.variable == nullptr) {
      EXPECT_EQ(variable, nullptr) << c.name;
    } else {
      ASSERT_NE(variable, nullptr) << c.name;
      EXPECT_STREQ(variable, c.variable) << c.name;
    }
    const auto messages = LogMessages();
    ASSERT_EQ(messages.size(), 3u) << c.name;
    EXPECT_TRUE(messages[2].starts_with(c.log_line_start)) << c.name << ": " << messages[2];
    // A prefix check alone would let a value after the "=" pass unnoticed.
    if (std::string(c.name) == "no key") {
      EXPECT_EQ(messages[2], c.log_line_start);
    }
  }
}

TEST_F(CreateShellStateTest, PathsPreferencesAndStartupLines) {
  WriteConfig("shell.local.json", R"({"phone": "13800000000", "transport_mode": "relay"})");
  auto state = CreateShellState();
  const std::string config = Config().string();
  EXPECT_EQ(WideToUtf8(state->probe_config_path), config + "/probe.local.json");
  EXPECT_EQ(WideToUtf8(state->prefs_path), config + "/shell.local.json");
  EXPECT_EQ(state->prefs.phone, "13800000000");
  // The file's "relay" comes back as "turn".
  EXPECT_EQ(state->prefs.transport_mode, "turn");
  ASSERT_NE(state->log, nullptr);
  EXPECT_EQ(WideToUtf8(state->log->path),
            (temp_.path() / "logs" / "velmora_controller_app.log").string());

  const auto messages = LogMessages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages[0].starts_with("[shell] build=" + WideToUtf8(BuildStamp()) + " exe=/"));
  EXPECT_NE(messages[0].find(" config=" + config + "/probe.local.json prefs=" + config +
                             "/shell.local.json"),
            std::string::npos);
  // Version and code are spelled out, so raising either in the program means changing this line
  // too.
  EXPECT_TRUE(messages[1].starts_with("[shell] version=1.48 code=148 win7=0 kernel=Linux "))
      << messages[1];
}

TEST_F(CreateShellStateTest, BrokenPreferencesKeepDefaultsAndSayWhy) {
  WriteConfig("shell.local.json", R"({"phone": null})");
  auto state = CreateShellState();
  EXPECT_EQ(state->prefs, ShellPreferences());
  const auto messages = LogMessages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_TRUE(messages[0].starts_with("[shell] 读取登录配置失败: [json.exception.type_error"))
      << messages[0];
}

// A hand-edited file with a syntax error inside a secret: the JSON library
// quotes the text it was reading, which must never reach the log.
TEST_F(CreateShellStateTest, SyntaxErrorsInSettingsFilesNeverQuoteTheirSecrets) {
  // This file ends inside a string and the next has a raw line break inside one. JSON allows
  // neither, so both parses fail in the middle of a secret.
  WriteConfig("shell.local.json", "{\"phone\": \"138\", \"saved_password\": \"hunter2-plain");
  WriteConfig("probe.local.json", "{\"api_base_url\": \"https://x\", \"user_token\": \"tok-secret\n42\"}");
  auto state = CreateShellState();
  EXPECT_EQ(state->prefs, ShellPreferences());
  const auto messages = LogMessages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_TRUE(messages[0].starts_with("[shell] 读取登录配置失败: [json.exception.parse_error.101] parse error at line "))
      << messages[0];
  EXPECT_TRUE(messages[3].starts_with(
      "[shell] loaded_h265_backend_override_read_failed=[json.exception.parse_error.101] parse error at line "))
      << messages[3];
  for (const auto& message : messages) {
    EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
    EXPECT_EQ(message.find("tok-secret"), std::string::npos) << message;
  }
}

// A keyring whose unlock prompt stays open must not hold the start-up: the
// password is looked up on a thread of its own; meanwhile it stays empty and
// the log says why. Closing the shell ends the lookup at once.
TEST_F(CreateShellStateTest, KeyringLookupNeverHoldsTheStartUp) {
  velmora::testing::SilentSecretService locked_keyring;
  ASSERT_EQ(locked_keyring.failure(), "");
  // The marker stands where the password would be and sends the loading to the keyring.
  WriteConfig("shell.local.json", std::string(R"({"phone": "138", "remember_password": true, "saved_password": ")") +
                                      kSecretServicePasswordMarker + "\"}");
  auto start = std::chrono::steady_clock::now();
  auto state = CreateShellState();
  // Far below the lookup's 30000 ms timeout, so a start that waited for the keyring would fail
  // here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(state->prefs.phone, "138");
  EXPECT_EQ(state->prefs.saved_password, "");
  EXPECT_TRUE(state->prefs.password_in_secret_store);
  ASSERT_NE(state->password_lookup, nullptr);
  EXPECT_EQ(state->password_lookup->Poll().status, PasswordLookupResult::Status::kPending);
  const auto messages = LogMessages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], "[shell] saved_password_pending reason=secret_service_lookup_in_background timeout_ms=30000");

  start = std::chrono::steady_clock::now();
  state.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(BuildStamp, CompilerDateAndTimeInTheTitle) {
  // The compiler pads a one-digit day with a blank, as in "Jan  5 2024 09:07:03", hence the blank
  // in [ 1-3].
  const std::regex stamp(R"([A-Z][a-z]{2} [ 1-3]\d \d{4} \d{2}:\d{2}:\d{2})");
  EXPECT_TRUE(std::regex_match(WideToUtf8(BuildStamp()), stamp)) << WideToUtf8(BuildStamp());
  EXPECT_EQ(GetShellWindowTitle(), L"VYK云手机 [" + BuildStamp() + L"]");
  // Equal addresses show that the stamp is one stored string, not built anew per call.
  EXPECT_EQ(&BuildStamp(), &BuildStamp());
}

}  // namespace
}  // namespace velmora::app
