/*
 * Checks how the install root is found and which paths are built from it. A folder qualifies when
 * it holds both the probe's config folder and an entry named "logs". The search starts at the
 * executable's folder and climbs through a limited number of parents. A non-empty environment
 * variable overrides the search, and a folder under the user's data home is the fallback. The
 * tests build real folder trees and set environment variables for the length of a scope.
 */
#include "base/install_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/text_conversion.h"
#include "tests/support/temp_folder.h"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using velmora::testing::ScopedEnv;
using velmora::testing::TempFolder;

// Creates both entries that a root needs; leaving out either one makes the folder fail the check.
void MakeRoot(const fs::path& folder) {
  fs::create_directories(folder / "src" / "headless_rtc_probe" / "config");
  fs::create_directories(folder / "logs");
}

std::wstring Wide(const fs::path& path) { return Utf8ToWide(path.string()); }

// Folders from the executable's own ("d0") upward: d0 is the exe's folder,
// d1 its parent, and so on; the executable is d0/app.
struct UpwardCase {
  const char* name;
  // Several levels may qualify at once; the lowest number, nearest to the executable, must win.
  std::vector<int> roots;       // levels that qualify fully
  std::vector<int> logs_only;   // levels holding "logs" but no config folder
  int expected;                 // level found, -1 for none
};

TEST(InstallRoot, UpwardSearchOnFolderTrees) {
  const UpwardCase cases[] = {
      {"own folder beats parent", {0, 1}, {}, 0},
      {"parent found", {1}, {}, 1},
      {"seventh above is the eighth candidate", {7}, {}, 7},
      {"eighth above is too far", {8}, {}, -1},
      {"logs alone does not qualify", {3}, {1, 2}, 3},
      {"nothing qualifies", {}, {0, 1, 2}, -1},
  };
  for (const auto& c : cases) {
    TempFolder temp;
    // Ten levels leave room for the one that is too far: level 9 is the temporary folder and level
    // 0 the deepest. Level 7, for example, is d8/d7 below the temporary folder.
    std::vector<fs::path> levels(10);
    levels[9] = temp.path();
    for (int i = 8; i >= 0; --i) levels[i] = levels[i + 1] / ("d" + std::to_string(i));
    fs::create_directories(levels[0]);
    for (int level : c.roots) MakeRoot(levels[level]);
    for (int level : c.logs_only) fs::create_directories(levels[level] / "logs");
    // No file named "app" is created, so the search must work from the path text alone. Candidates
    // are levels 0 to 7, which is why a root at level 8 is not found.
    const auto found = FindInstallRootUpward(Wide(levels[0] / "app"));
    if (c.expected < 0) {
      EXPECT_FALSE(found.has_value()) << c.name;
    } else {
      ASSERT_TRUE(found.has_value()) << c.name;
      EXPECT_EQ(*found, Wide(levels[c.expected])) << c.name;
    }
  }
}

TEST(InstallRoot, EntriesOfAnyKindQualify) {
  TempFolder temp;
  fs::create_directories(temp.path() / "src" / "headless_rtc_probe" / "config");
  EXPECT_FALSE(IsInstallRoot(Wide(temp.path())));
  // "logs" is a plain file here, and the folder still qualifies: the entry has to exist, not be a
  // folder.
  std::ofstream(temp.path() / "logs") << "a plain file";
  EXPECT_TRUE(IsInstallRoot(Wide(temp.path())));
  EXPECT_FALSE(IsInstallRoot(L""));
  EXPECT_FALSE(FindInstallRootUpward(L"").has_value());
}

TEST(InstallRoot, EnvironmentVariableWinsUnlessEmpty) {
  {
    ScopedEnv root("VELMORA_NATIVE_ROOT", "/no/such/folder");
    // The folder does not exist, yet the value is returned as given, without the check that the
    // upward search makes.
    EXPECT_EQ(InstallRoot(), L"/no/such/folder");
    EXPECT_EQ(ShellLogFilePath(), L"/no/such/folder/logs/velmora_controller_app.log");
    EXPECT_EQ(LogsDirectoryPath(), L"/no/such/folder/logs");
    EXPECT_EQ(ShellPrefsPath(), L"/no/such/folder/src/headless_rtc_probe/config/shell.local.json");
    EXPECT_EQ(ProbeLocalConfigPath(),
              L"/no/such/folder/src/headless_rtc_probe/config/probe.local.json");
    EXPECT_EQ(ProbeConfigPathUtf8(),
              "/no/such/folder/src/headless_rtc_probe/config/probe.local.json");
  }
  TempFolder temp;
  // An empty value counts as unset, so the search runs, finds nothing and ends at the default
  // folder.
  ScopedEnv empty("VELMORA_NATIVE_ROOT", "");
  ScopedEnv data_home("XDG_DATA_HOME", temp.path().c_str());
  // The test binary sits in a build tree that is no install root.
  EXPECT_EQ(InstallRoot(), Wide(temp.path() / "velmora_controller"));
}

TEST(InstallRoot, DefaultFolderFollowsXdgDataHome) {
  {
    ScopedEnv data_home("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(DefaultInstallRoot(), L"/data/home/velmora_controller");
  }
  // A relative data home is ignored, and the default falls back to .local/share under HOME.
  ScopedEnv relative("XDG_DATA_HOME", "relative/ignored");
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(DefaultInstallRoot(), L"/home/someone/.local/share/velmora_controller");
}

TEST(InstallRoot, ExecutablePathNamesThisProgram) {
  const std::wstring exe = ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(fs::exists(fs::path(WideToUtf8(exe))));
  // The running program is the test binary, so its name must appear in the path.
  EXPECT_NE(exe.find(L"base_tests"), std::wstring::npos);
}

}  // namespace
}  // namespace velmora::app
