#include "app/shell/pages/update_download.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/shell/pages/update_check.h"
#include "service/http_request.h"
#include "tests/support/temp_folder.h"
#include "tools/local_service/local_service.h"
#include "tools/local_service/test_certificates.h"

namespace velmora::app {
namespace {

using nlohmann::json;
using testing::TempFolder;

// One HTTPS stand-in with a test CA for the whole suite; each test sets the
// package it wants.
class UpdateDownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_ = new local_service::TestCertificates(local_service::MakeTestCertificates());
    setenv("VELMORA_CA_BUNDLE", certificates_->ca_cert.c_str(), 1);
    local_service::LocalServiceOptions options;
    options.tls_cert_path = certificates_->server_cert;
    options.tls_key_path = certificates_->server_key;
    service_ = local_service::LocalService::Start(options).release();
  }
  static void TearDownTestSuite() {
    delete service_;
    local_service::RemoveTestCertificates(*certificates_);
    delete certificates_;
    unsetenv("VELMORA_CA_BUNDLE");
  }
  void SetUp() override {
    service_->faults().ClearAll();
    folder_ = temp_.path() / "data" / "VelmoraNative" / "updates";
  }

  // Sets the package and gives back its size and digest.
  static json SetPackage(const json& spec) {
    HttpRequest request{"POST", service_->BaseUrl() + "/test/update/package", {}, spec.dump()};
    return json::parse(PerformHttpRequest(request).body);
  }
  static ShellAppUpdateInfo Offer(const json& package, const std::string& name = "Setup.exe") {
    ShellAppUpdateInfo info;
    info.version_code = 149;
    info.download_url = service_->BaseUrl() + "/downloads/" + name;
    info.size = package["size"].get<std::int64_t>();
    info.sha256 = package["sha256"].get<std::string>();
    return info;
  }
  bool Download(const ShellAppUpdateInfo& info, std::filesystem::path* path, std::wstring* error,
                std::chrono::seconds stall = std::chrono::seconds(30),
                std::uint64_t unknown_size_ceiling = std::uint64_t{2} << 30) {
    UpdateDownloadOptions options;
    options.folder = folder_;
    options.bytes_per_second = 0;
    options.stall_limit = stall;
    options.unknown_size_ceiling = unknown_size_ceiling;
    return DownloadShellAppUpdate(info, [this](const ShellAppUpdateProgress& p) { reports_.push_back(p); }, path,
                                  error, options);
  }
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static local_service::TestCertificates* certificates_;
  static local_service::LocalService* service_;
  TempFolder temp_;
  std::filesystem::path folder_;
  std::vector<ShellAppUpdateProgress> reports_;
};

local_service::TestCertificates* UpdateDownloadTest::certificates_ = nullptr;
local_service::LocalService* UpdateDownloadTest::service_ = nullptr;

TEST_F(UpdateDownloadTest, AGoodDownloadLeavesExactlyTheVerifiedFile) {
  const json package = SetPackage({{"size", 300'000}, {"pattern", "abc"}});
  ShellAppUpdateInfo info = Offer(package);
  // The digest may come in either case.
  for (char& c : info.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::filesystem::path path;
  std::wstring error;
  ASSERT_TRUE(Download(info, &path, &error)) << std::string(error.begin(), error.end());
  EXPECT_EQ(path, folder_ / "Setup.exe");
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Setup.exe"});
  EXPECT_EQ(std::filesystem::file_size(path), 300'000u);
  EXPECT_EQ(Sha256FileHex(path), package["sha256"].get<std::string>());
  struct stat file_info {};
  ASSERT_EQ(::stat(path.c_str(), &file_info), 0);
  EXPECT_EQ(file_info.st_mode & 0777, 0600u);  // nothing executable
  struct stat folder_info {};
  ASSERT_EQ(::stat(folder_.c_str(), &folder_info), 0);
  EXPECT_EQ(folder_info.st_mode & 0777, 0700u);

  // No token goes along; the package is asked for as bytes.
  const auto seen = service_->requests().ForPath("/downloads/Setup.exe");
  ASSERT_FALSE(seen.empty());
  EXPECT_FALSE(seen.back().Header("Authorization").has_value());
  EXPECT_EQ(seen.back().Header("Accept").value_or(""), "application/octet-stream");
  ASSERT_GE(reports_.size(), 2u);
  EXPECT_EQ(reports_.front().downloaded, 0u);
  EXPECT_EQ(reports_.back().downloaded, 300'000u);
  EXPECT_EQ(reports_.back().total, 300'000u);
}

TEST_F(UpdateDownloadTest, FailuresLeaveNoFile) {
  struct Case {
    const char* name;
    json spec;
    std::function<void(ShellAppUpdateInfo&)> change;
    const wchar_t* error;
  };
  const Case cases[] = {
      {"one byte short", {{"size", 5000}, {"short_by", 1}}, nullptr, L"安装包大小不一致，请稍后重试。"},
      {"longer body", {{"size", 5000}, {"extra", 70'000}}, nullptr, L"安装包大小不一致，请稍后重试。"},
      {"not found", {{"size", 5000}, {"status", 404}}, nullptr, L"请求失败，状态码 404"},
      {"bad digest", {{"size", 5000}}, [](ShellAppUpdateInfo& i) { i.sha256[0] = i.sha256[0] == 'a' ? 'b' : 'a'; },
       L"安装包校验失败，请稍后重试。"},
      {"no digest", {{"size", 5000}}, [](ShellAppUpdateInfo& i) { i.sha256.clear(); }, L"安装包校验失败，请稍后重试。"},
      {"http address", {{"size", 5000}},
       [](ShellAppUpdateInfo& i) { i.download_url.replace(0, 5, "http"); }, L"更新下载地址无效。"},
  };
  for (const Case& c : cases) {
    ShellAppUpdateInfo info = Offer(SetPackage(c.spec));
    if (c.change) c.change(info);
    std::filesystem::path path;
    std::wstring error;
    EXPECT_FALSE(Download(info, &path, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_TRUE(path.empty()) << c.name;
    EXPECT_TRUE(FolderEntries().empty()) << c.name;
  }
}

TEST_F(UpdateDownloadTest, AStalledBodyGivesUp) {
  ShellAppUpdateInfo info = Offer(SetPackage({{"size", 500'000}, {"stall_after", 70'000}}));
  std::filesystem::path path;
  std::wstring error;
  EXPECT_FALSE(Download(info, &path, &error, std::chrono::seconds(1)));
  const std::wstring prefix = L"下载更新失败：curl_easy_perform failed with curl error 28 (";
  EXPECT_EQ(error.rfind(prefix, 0), 0u) << std::string(error.begin(), error.end());
  EXPECT_TRUE(FolderEntries().empty());
}

TEST_F(UpdateDownloadTest, AFailedRedownloadKeepsTheVerifiedFile) {
  ShellAppUpdateInfo good = Offer(SetPackage({{"size", 4000}, {"pattern", "first"}}));
  std::filesystem::path path;
  std::wstring error;
  ASSERT_TRUE(Download(good, &path, &error));
  ShellAppUpdateInfo bad = Offer(SetPackage({{"size", 4000}, {"pattern", "second"}}));
  bad.sha256 = good.sha256;
  std::filesystem::path second;
  EXPECT_FALSE(Download(bad, &second, &error));
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Setup.exe"});
  EXPECT_EQ(Sha256FileHex(path), good.sha256);

  // A new verified package replaces it whole.
  ShellAppUpdateInfo next = Offer(SetPackage({{"size", 4000}, {"pattern", "second"}}));
  ASSERT_TRUE(Download(next, &second, &error));
  EXPECT_EQ(Sha256FileHex(second), next.sha256);
}

TEST_F(UpdateDownloadTest, UnknownSizeSkipsTheSizeCheck) {
  ShellAppUpdateInfo info = Offer(SetPackage({{"size", 1234}}), "get?id=1");
  info.size = 0;
  std::filesystem::path path;
  std::wstring error;
  ASSERT_TRUE(Download(info, &path, &error));
  EXPECT_EQ(path.filename(), "korvel_149.exe");
  EXPECT_EQ(reports_.back().total, 0u);
}

TEST_F(UpdateDownloadTest, UnknownSizeStopsAtTheCeiling) {
  ShellAppUpdateInfo info = Offer(SetPackage({{"size", 5000}}));
  info.size = 0;
  std::filesystem::path path;
  std::wstring error;
  EXPECT_FALSE(Download(info, &path, &error, std::chrono::seconds(30), 4096));
  EXPECT_EQ(error, L"更新下载失败。");
  EXPECT_TRUE(FolderEntries().empty());
  EXPECT_LE(reports_.empty() ? 0u : reports_.back().downloaded, 4096u);
  // Exactly at the ceiling is still whole.
  EXPECT_TRUE(Download(info, &path, &error, std::chrono::seconds(30), 5000));
}

// Part files of downloads that ended with the program go before the next
// download; what is not a leftover of ours stays.
TEST_F(UpdateDownloadTest, TheNextDownloadRemovesLeftPartFiles) {
  ASSERT_TRUE(PrepareUpdateFolder(folder_));
  auto make = [this](const std::string& name) { std::ofstream(folder_ / name) << "partial"; };
  make(".Setup.exe.0123456789abcdef.part");  // left by an ended download
  make(".old.exe.1.part");
  make("notes.part");  // not hidden: not ours
  make(".Setup.exe.held.part");
  std::filesystem::create_directory(folder_ / ".folder.part");
  std::filesystem::create_symlink(folder_ / "notes.part", folder_ / ".link.part");
  // A download still running (here or in another shell) holds its file.
  const int held = ::open((folder_ / ".Setup.exe.held.part").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_SH), 0);

  const ShellAppUpdateInfo info = Offer(SetPackage({{"size", 3000}}));
  std::filesystem::path path;
  std::wstring error;
  ASSERT_TRUE(Download(info, &path, &error)) << std::string(error.begin(), error.end());
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{".Setup.exe.held.part", ".folder.part", ".link.part",
                                                       "Setup.exe", "notes.part"}));
  ::close(held);
  RemoveStalePartFiles(folder_);
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{".folder.part", ".link.part", "Setup.exe", "notes.part"}));
}

TEST_F(UpdateDownloadTest, Folder) {
  testing::ScopedEnv data("XDG_DATA_HOME", (temp_.path() / "xdg").c_str());
  EXPECT_EQ(ShellAppUpdateFolder(), temp_.path() / "xdg" / "VelmoraNative" / "updates");
  testing::ScopedEnv relative("XDG_DATA_HOME", "relative");
  testing::ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(ShellAppUpdateFolder(), std::filesystem::path("/home/someone/.local/share/VelmoraNative/updates"));

  // A link in the folder's place is refused.
  std::filesystem::create_directories(temp_.path() / "elsewhere");
  std::filesystem::create_directories(temp_.path() / "linked");
  std::filesystem::create_directory_symlink(temp_.path() / "elsewhere", temp_.path() / "linked" / "VelmoraNative");
  EXPECT_FALSE(PrepareUpdateFolder(temp_.path() / "linked" / "VelmoraNative" / "updates"));
}

TEST_F(UpdateDownloadTest, CheckReadsTheManifestOverHttps) {
  const std::string url = service_->BaseUrl() + "/app/windows/update.json";
  auto set_manifest = [](const std::string& body) {
    PerformHttpRequest({"POST", service_->BaseUrl() + "/test/update/manifest", {}, body});
  };
  std::optional<ShellAppUpdateInfo> offer;
  std::wstring error;
  set_manifest(R"({"version_code": 149, "installer_url": "https://h/x.exe"})");
  ASSERT_TRUE(CheckForShellAppUpdate(url, &offer, &error));
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->download_url, "https://h/x.exe");
  EXPECT_FALSE(service_->requests().ForPath("/app/windows/update.json").back().Header("Authorization").has_value());

  set_manifest(R"({"version_code": 148, "installer_url": "https://h/x.exe"})");
  EXPECT_TRUE(CheckForShellAppUpdate(url, &offer, &error));
  EXPECT_FALSE(offer.has_value());

  set_manifest(R"({"version_code": "149", "installer_url": "https://h/x.exe"})");
  EXPECT_FALSE(CheckForShellAppUpdate(url, &offer, &error));
  EXPECT_EQ(error.rfind(L"检查更新失败：[json.exception.type_error.302]", 0), 0u);

  local_service::Fault gone;
  gone.status = 503;
  gone.body = "x";
  service_->faults().Set("/app/windows/update.json", gone);
  EXPECT_FALSE(CheckForShellAppUpdate(url, &offer, &error));
  EXPECT_EQ(error, L"请求失败，状态码 503");

  std::string plain = url;
  plain.replace(0, 5, "http");
  EXPECT_FALSE(CheckForShellAppUpdate(plain, &offer, &error));
  EXPECT_EQ(error, L"检查更新失败：更新地址必须使用 https。");
}

}  // namespace
}  // namespace velmora::app
