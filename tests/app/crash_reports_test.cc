#include "app/foundation/crash_reports.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/install_root.h"
#include "base/text_conversion.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using velmora::testing::ReadFileBytes;
using velmora::testing::ScopedEnv;
using velmora::testing::TempFolder;

volatile bool g_keep_recursing = true;

[[gnu::noinline]] int Recurse(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  if (!g_keep_recursing) return pad[0];
  return Recurse(depth + 1) + pad[0];
}

std::string Escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

struct CrashCase {
  const char* name;
  int signal;
  std::function<void()> crash;
  bool address_zero = false;
  const char* dump_line = nullptr;
  bool on_other_thread = false;
};

TEST(CrashReports, CrashingChildLeavesNoteAndDump) {
  const CrashCase cases[] = {
      {"null write", SIGSEGV, [] { *static_cast<volatile int*>(nullptr) = 1; }},
      {"call through null", SIGSEGV,
       [] {
         void (*volatile function)() = nullptr;
         function();
       },
       true},
      {"stack overflow", SIGSEGV, [] { Recurse(0); }},
      {"abort", SIGABRT, [] { std::abort(); }},
      {"uncaught exception on a thread", SIGABRT,
       [] {
         std::thread worker([] { throw std::runtime_error("boom"); });
         worker.join();
       },
       false, "terminate=uncaught exception: boom", true},
      {"raised SIGFPE", SIGFPE, [] { ::raise(SIGFPE); }},
      {"raised SIGBUS", SIGBUS, [] { ::raise(SIGBUS); }},
      {"raised SIGILL", SIGILL, [] { ::raise(SIGILL); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const fs::path root = temp.path() / "root";  // does not exist yet
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("VELMORA_NATIVE_ROOT", root.c_str(), 1);
      InstallCrashFilter();
      c.crash();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);

    fs::path note, dump;
    for (const auto& entry : fs::directory_iterator(root / "logs")) {
      const auto name = entry.path().filename().string();
      const std::regex pattern("velmora_controller_app_crash_\\d{8}_\\d{6}_\\d{3}_pid" +
                               std::to_string(child) + "\\.(log|dmp)");
      std::smatch match;
      ASSERT_TRUE(std::regex_match(name, match, pattern)) << name;
      (match[1] == "log" ? note : dump) = entry.path();
      EXPECT_EQ(entry.status().permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write)
          << name;
    }
    ASSERT_FALSE(note.empty());
    ASSERT_FALSE(dump.empty());

    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", c.signal);
    const std::string text = ReadFileBytes(note);
    const std::string exe = WideToUtf8(ExecutablePath());
    const std::regex lines(
        "process_id=" + std::to_string(child) + "\r\n" +
        "thread_id=" + (c.on_other_thread ? std::string("\\d+") : std::to_string(child)) +
        "\r\n" +
        "exe=" + Escaped(exe) + "\r\n" +
        "dump=" + Escaped(dump.string()) + "\r\n" +
        "exception_code=" + code + "\r\n" +
        "exception_address=([0-9A-F]{16})\r\n"
        "exception_module=([^\r\n]+)\r\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, lines)) << text;
    if (c.address_zero) {
      EXPECT_EQ(match[1].str(), "0000000000000000");
      EXPECT_EQ(match[2].str(), "(unknown)");
    } else {
      EXPECT_NE(match[1].str(), "0000000000000000");
      EXPECT_EQ(match[2].str().front(), '/');
    }

    const std::string report = ReadFileBytes(dump);
    for (const char* part : {"registers:\n", "backtrace:\n", "maps:\n", "[stack]"}) {
      EXPECT_NE(report.find(part), std::string::npos) << part;
    }
    if (c.dump_line != nullptr) {
      EXPECT_NE(report.find(c.dump_line), std::string::npos);
    }
  }
}

TEST(CrashReports, FolderFollowsTheEnvironmentElseTheExecutable) {
  {
    ScopedEnv root("VELMORA_NATIVE_ROOT", "/srv/velmora");
    EXPECT_EQ(CrashReportFolder(), L"/srv/velmora/logs");
  }
  const std::wstring beside_exe =
      Utf8ToWide((fs::path(WideToUtf8(ExecutablePath())).parent_path() / "logs").string());
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv root("VELMORA_NATIVE_ROOT", value);
    EXPECT_EQ(CrashReportFolder(), beside_exe);
  }
}

}  // namespace
}  // namespace velmora::app
