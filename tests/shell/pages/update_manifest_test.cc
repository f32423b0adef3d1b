#include "app/shell/pages/update_manifest.h"

#include <limits>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmora::app {
namespace {

TEST(UpdateManifest, ParseAndOfferTable) {
  struct Case {
    const char* name;
    const char* body;
    bool parsed;
    const wchar_t* error;
    bool offered;
  };
  const Case cases[] = {
      {"newer", R"({"version_code":149,"installer_url":"https://h/a.exe"})", true, L"", true},
      {"same version", R"({"version_code":148,"installer_url":"https://h/a.exe"})", true, L"", false},
      {"our package", R"({"version_code":149,"exe_url":"u","package_name":" velmora_windows_native "})", true, L"",
       true},
      {"other package", R"({"version_code":200,"exe_url":"u","package_name":"other"})", true, L"", false},
      {"array", R"([1,2])", false, L"更新信息格式错误。", false},
      {"not json", "<html>", false, L"更新信息格式错误。", false},
      {"comment", R"({/*x*/"version_code":149,"exe_url":"u"})", false, L"更新信息格式错误。", false},
      {"no address", R"({"version_code":149,"installer_url":"  "})", false, L"更新信息缺少版本号或下载地址。", false},
      {"no version", R"({"exe_url":"u"})", false, L"更新信息缺少版本号或下载地址。", false},
  };
  for (const Case& c : cases) {
    std::wstring error;
    const auto info = ParseShellAppUpdateManifest(c.body, &error);
    EXPECT_EQ(info.has_value(), c.parsed) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    if (info) {
      EXPECT_EQ(IsUpdateOfferedTo(*info, 148), c.offered) << c.name;
    }
  }
}

TEST(UpdateManifest, WrongTypesThrowTheLibraryError) {
  for (const char* body : {R"({"version_code":"149","exe_url":"u"})", R"({"version_code":149,"exe_url":null})",
                           R"({"version_code":149,"exe_url":"u","force":1})",
                           // Numbers no 64-bit field can hold are the same error.
                           R"({"version_code":1e300,"exe_url":"u"})", R"({"version_code":149,"exe_url":"u","exe_size":-1e19})",
                           R"({"version_code":149,"exe_url":"u","installer_size":9.3e18})",
                           R"({"version_code":149,"exe_url":"u","min_support_version_code":1e300})"}) {
    std::wstring error;
    EXPECT_THROW(ParseShellAppUpdateManifest(body, &error), nlohmann::json::type_error) << body;
  }
}

TEST(UpdateManifest, MembersAndFallbacks) {
  std::wstring error;
  const auto info = ParseShellAppUpdateManifest(R"({
      "version_code": 150, "version_name": " 1.50 ", "installer_url": " ", "exe_url": " https://h/x.exe ",
      "installer_sha256": "", "exe_sha256": " AB ", "installer_size": 0, "exe_size": 100,
      "title": "   ", "notes": [" 修复 ", 5, "", "新增"], "min_support_version_code": 149})",
                                                &error);
  ASSERT_TRUE(info.has_value()) << std::string(error.begin(), error.end());
  EXPECT_EQ(info->version_name, L"1.50");
  EXPECT_EQ(info->download_url, "https://h/x.exe");
  EXPECT_EQ(info->sha256, "AB");
  EXPECT_EQ(info->size, 100);
  EXPECT_EQ(info->title, L"发现新版本");
  EXPECT_EQ(info->notes, (std::vector<std::wstring>{L"修复", L"新增"}));
  EXPECT_TRUE(info->IsForced());
  EXPECT_EQ(BuildUpdateOfferText(*info),
            L"发现新版本：1.50\n安装包大小：100 B\n\n更新内容：\n· 修复\n· 新增\n\n当前版本需要更新后继续使用。点击确定后开始下载更新。");
}

TEST(UpdateManifest, ForcedRule) {
  ShellAppUpdateInfo info;
  for (const auto& [minimum, force, forced] :
       std::vector<std::tuple<std::int64_t, bool, bool>>{{149, false, true}, {148, false, false}, {0, false, false},
                                                         {0, true, true}}) {
    info.min_support_version_code = minimum;
    info.force = force;
    EXPECT_EQ(info.IsForced(), forced) << minimum << force;
  }
  info = ShellAppUpdateInfo{};
  info.version_code = 149;
  EXPECT_EQ(BuildUpdateOfferText(info), L"发现新版本：1.49\n安装包大小：未知大小\n\n是否现在下载更新？");
  EXPECT_EQ(BuildUpdateDownloadedText(info, L"/u/korvel_149.exe"),
            L"新版本 1.49 已下载并通过校验。\n\n安装包位置：/u/korvel_149.exe\n\n此平台不支持自动安装，请手动安装。");
}

TEST(UpdateManifest, NumberTexts) {
  const std::pair<std::int64_t, const wchar_t*> versions[] = {
      {0, L"0.00"}, {-1, L"0.00"}, {5, L"0.05"}, {148, L"1.48"}, {1005, L"10.05"}, {1200, L"12.00"}};
  for (const auto& [code, text] : versions) EXPECT_EQ(FormatVersionCode(code), text) << code;
  const std::pair<std::int64_t, const wchar_t*> sizes[] = {
      {0, L"未知大小"}, {5, L"5 B"}, {1023, L"1023 B"}, {2000, L"1 KB"}, {1'572'864, L"1.5 MB"},
      {std::numeric_limits<std::int64_t>::max(), L"8796093022207.9 MB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(FormatPackageSize(bytes), text) << bytes;
  EXPECT_EQ(HttpStatusErrorText(404), L"请求失败，状态码 404");
}

TEST(UpdateManifest, InstallerFileNames) {
  const std::pair<const char*, const char*> urls[] = {
      {" https://h/dl/Setup 1.49.EXE?x=1#f ", "Setup_1.49.EXE"},
      {"https://h/dl/app.zip", ""},
      {"https://h/dl/", ""},
      {"https://h/a\\b\\安装.exe", "______.exe"},
      {"https://h/.exe", ".exe"},
  };
  for (const auto& [url, name] : urls) EXPECT_EQ(InstallerFileNameFromUrl(url), name) << url;
  EXPECT_EQ(InstallerVersionLabel(L"1.49 beta", 149), "1.49_beta");
  EXPECT_EQ(InstallerVersionLabel(L"", 149), "149");
  ShellAppUpdateInfo info;
  info.version_code = 149;
  info.download_url = "https://h/get?id=3";
  EXPECT_EQ(InstallerFileName(info), "korvel_149.exe");
  info.version_name = L"../../x";
  EXPECT_EQ(InstallerFileName(info), "korvel_.._.._x.exe");
}

}  // namespace
}  // namespace velmora::app
