// The cloud-drive page and the self-update in the real shell window.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include "app/shell/pages/cloud_disk_page.h"
#include "app/shell/pages/update_download.h"
#include "app/shell/shell_controls.h"
#include "app/shell/shell_view.h"
#include "service/http_request.h"
#include "tests/shell/pages/pages_window_fixture.h"

namespace velmora::app::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Index into the frame's page_rects of the spot that opens the upload file dialog on the
// cloud-drive page.
constexpr std::size_t kUploadSlot = 13;

// Drives the real window, signed in to a local service, by clicking laid-out rectangles and
// scripting the modal boxes. Results arrive asynchronously in the shared shell state, so a check
// has to follow a wait.
class CloudDiskWindowTest : public PagesWindowTest {
 protected:
  void SetUp() override {
    StartService();
    OpenShell();
    ASSERT_TRUE(SignIn());
  }
  // The cloud-drive page with its files loaded.
  void OpenCloudDiskPage() {
    // Page 2 is the cloud-drive page. The layout at the end of this method must follow the
    // finished reload, because the per-file button rectangles that tests click depend on the
    // loaded files.
    SetActivePage(window(), &state(), 2, [](QWidget* w, ShellState* s) { SyncShellControls(w, s); });
    ASSERT_TRUE(window()->page_actions().StartCloudDiskListRefresh(*window(), state(), L"正在加载云盘文件...",
                                                                   L"云盘文件已加载。"));
    ASSERT_TRUE(WaitIdle());
    LayoutShellWindow(window(), &state());
  }
  // The flag is also false before anything has started, so start the operation first and wait
  // afterwards.
  bool WaitIdle() { return WaitFor([this] { return !state().runtime->cloud_disk_op_pending; }); }
  void SignOut() { QTest::mouseClick(window()->controls().logout_button, Qt::LeftButton); }
};

TEST_F(CloudDiskWindowTest, AnUploadThroughTheFileDialogArrivesWhole) {
  OpenCloudDiskPage();
  EXPECT_EQ(state().status_text, L"云盘文件已加载。");
  ASSERT_EQ(state().cloud_files.size(), 1u);
  const fs::path file = data_.path() / "tool.apk";
  std::string bytes;
  // The pattern repeats every 23 bytes, so a lost or swapped block would show in the comparison,
  // which a single repeated character would hide.
  for (int i = 0; i < 90'000; ++i) bytes += static_cast<char>('a' + i % 23);
  std::ofstream(file, std::ios::binary) << bytes;
  state().selected_ids = {1, 4};
  // The dialog is modal, so its answer must be queued before the click that opens it.
  Script({ChooseUploadFile(file.string())});
  ClickRect(state().frame.page_rects[kUploadSlot]);
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(ScriptDone());
  const auto uploads = Seen("/files/upload");
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_EQ(uploads[0].parts.size(), 1u);
  EXPECT_EQ(uploads[0].parts[0].filename, "tool.apk");
  EXPECT_EQ(uploads[0].parts[0].content, bytes);
  ASSERT_EQ(state().cloud_files.size(), 2u);
  // The seeded file stays at index 0; the upload is appended behind it.
  const CloudFileRecord& stored = state().cloud_files[1];
  EXPECT_EQ(stored.file_size, 90'000);
  const std::string digest = Sha256FileHex(file);
  EXPECT_EQ(stored.sha256, std::wstring(digest.begin(), digest.end()));
  // Device 4 has no lease: only device 1 receives the file.
  EXPECT_EQ(LastBody("/files/push"), (json{{"device_id", 1}, {"file_id", stored.id}}));
  EXPECT_EQ(state().status_text, L"文件已上传并推送到 1 台设备。");
}

TEST_F(CloudDiskWindowTest, APushToThreeTargetsWithOneFailing) {
  OpenCloudDiskPage();
  state().selected_ids = {1, 2, 3};
  // The selection was written straight into the state, so the frame is laid out again before its
  // rectangles are used.
  LayoutShellWindow(window(), &state());
  ASSERT_FALSE(state().frame.file_push_button_rects.empty());
  Script({PressBoxButton(L"确定")});
  ClickRect(state().frame.file_push_button_rects[0]);
  ASSERT_TRUE(WaitIdle());
  // An idle operation does not prove that the result box was answered, so the script is awaited
  // separately.
  ASSERT_TRUE(WaitFor([this] { return ScriptDone(); }));
  EXPECT_EQ(Seen("/files/push").size(), 3u);
  EXPECT_EQ(state().status_text, L"文件已推送 2/3 台设备，失败 1 台。");
  // Three pushes end in one summary box, not in one box per device.
  ASSERT_EQ(modals().size(), 1u);
  EXPECT_EQ(modals()[0].title, L"VYK云手机 云盘推送");
  EXPECT_EQ(modals()[0].text, L"成功推送 2/3 台设备。\n以下设备推送失败：\n- 云手机A3 (A3): 设备离线，推送失败");
}

TEST_F(CloudDiskWindowTest, OneOperationAtATimeAndNoneAfterSignOut) {
  OpenCloudDiskPage();
  // Only delays the list answer by 3 seconds, which keeps the reload pending while the next steps
  // run.
  Fail("/files", 0, "", 3000);
  ASSERT_TRUE(window()->page_actions().StartCloudDiskListRefresh(*window(), state(), L"正在刷新网盘文件...",
                                                                 L"网盘文件已刷新。"));
  Script({PressBoxButton(L"确定")});
  ClickRect(state().frame.file_delete_button_rects[0]);
  EXPECT_EQ(state().status_text, L"当前云盘操作正在进行，请稍候。");
  // The box was answered with OK, yet no delete request went out: the pending reload holds the
  // single operation slot.
  EXPECT_TRUE(Seen("/files/delete").empty());

  // The slow reload's answer comes after the sign-out: it changes nothing.
  const std::size_t reloads = Seen("/files").size();
  SignOut();
  ASSERT_TRUE(WaitFor([this] { return state().active_view == kSignInView; }));
  // Sign-out releases the slot at once, although the worker is still waiting for its answer.
  EXPECT_FALSE(state().runtime->cloud_disk_op_pending);
  const std::wstring status = state().status_text;
  // 3.5 seconds outlast the 3-second delay, so the late answer has had time to arrive before the
  // state is compared with the values taken after the sign-out.
  QTest::qWait(3500);
  EXPECT_EQ(Seen("/files").size(), reloads);
  EXPECT_TRUE(state().cloud_files.empty());
  EXPECT_EQ(state().status_text, status);
}

TEST_F(CloudDiskWindowTest, AWorkerThatCannotStartFreesTheOperation) {
  SetActivePage(window(), &state(), 2, [](QWidget* w, ShellState* s) { SyncShellControls(w, s); });
  // Makes starting a worker thread fail. The pending flag must then be cleared on the failure
  // path, since no worker will ever report back to do it.
  refuse_threads_ = true;
  EXPECT_FALSE(window()->page_actions().StartCloudDiskListRefresh(*window(), state(), L"正在刷新网盘文件...",
                                                                  L"网盘文件已刷新。"));
  EXPECT_FALSE(state().runtime->cloud_disk_op_pending);
  EXPECT_EQ(state().status_text, L"网盘文件刷新失败。");
  refuse_threads_ = false;
  // The same call succeeds now, which shows that the refused start left nothing behind that blocks
  // the next one.
  EXPECT_TRUE(window()->page_actions().StartCloudDiskListRefresh(*window(), state(), L"正在刷新网盘文件...",
                                                                 L"网盘文件已刷新。"));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(state().status_text, L"网盘文件已刷新。");
}

// Offers made-up packages through the local service and follows the check, the offer box, the
// download and the final box. Tests queue their box answers with Script before CheckForUpdate,
// because the click leads to modal boxes.
class UpdateWindowTest : public PagesWindowTest {
 protected:
  void SetUp() override {
    StartService();
    OpenShell();
    ASSERT_TRUE(SignIn());
    // Where finished downloads land, below this test's own data folder.
    folder_ = data_.path() / "VelmoraNative" / "updates";
  }
  // Sets the package and a manifest that offers it.
  json Offer(const json& package, const std::string& sha_override = "") {
    // The service builds the package and answers with its size and digest, so the manifest below
    // matches it unless sha_override replaces the digest.
    HttpRequest request{"POST", service().BaseUrl() + "/test/update/package", {}, package.dump()};
    const json made = json::parse(PerformHttpRequest(request).body);
    // Version code 149 counts as newer than the running program, while 148 is answered as already
    // up to date.
    const json manifest = {{"version_code", 149},
                           {"version_name", "1.49"},
                           {"installer_url", service().BaseUrl() + "/downloads/Setup.exe"},
                           {"installer_size", made["size"]},
                           {"installer_sha256", sha_override.empty() ? made["sha256"] : json(sha_override)}};
    service().state().With([&](json& data) { data["update_manifest"] = manifest; });
    return made;
  }
  // Page 5 holds the update button. Its rectangle is valid only after the layout, so the click
  // comes last. The check itself finishes later, and callers have to wait.
  void CheckForUpdate() {
    SetActivePage(window(), &state(), 5, [](QWidget* w, ShellState* s) { SyncShellControls(w, s); });
    LayoutShellWindow(window(), &state());
    ClickRect(state().frame.update_button_rect);
  }
  // Looks the window up by object name on each call and gives null once it is gone. Ask again
  // after a download ends instead of keeping the pointer.
  QWidget* ProgressWindow() const {
    return window()->findChild<QWidget*>(QStringLiteral("VykVelmoraUpdateProgressDialog"));
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    std::error_code ignored;
    // The error code keeps a missing folder from throwing: it reads as empty, so "nothing left"
    // also holds if the folder was never created. Iteration order is unspecified, which is
    // harmless while at most one entry is expected.
    for (const auto& entry : fs::directory_iterator(folder_, ignored)) names.push_back(entry.path().filename());
    return names;
  }
  fs::path folder_;
};

TEST_F(UpdateWindowTest, AnAcceptedOfferDownloadsAVerifiedPackageAndRunsNothing) {
  // 3,000,000 bytes at 1,000,000 per second take about 3 seconds, long enough to watch the
  // progress window midway.
  const json made = Offer({{"size", 3'000'000}, {"rate", 1'000'000}});
  Script({PressBoxButton(L"是")});
  CheckForUpdate();
  ASSERT_TRUE(WaitFor([this] { return ScriptDone(); }));
  EXPECT_EQ(modals()[0].title, L"发现新版本");  // the manifest's default title
  // 3,000,000 / 1,048,576 is 2.861, which the offer cuts to 2.8 rather than rounding to 2.9; the
  // progress text shows two decimals, 2.86.
  EXPECT_EQ(modals()[0].text, L"发现新版本：1.49\n安装包大小：2.8 MB\n\n是否现在下载更新？");
  ASSERT_TRUE(WaitFor([this] { return ProgressWindow() != nullptr && ProgressWindow()->isVisible(); }));
  QWidget* progress = ProgressWindow();
  EXPECT_EQ(progress->windowTitle().toStdWString(), L"VYK云手机在线更新");
  // Not modal, so the shell stays usable during the download.
  EXPECT_FALSE(progress->isModal());
  auto* bar = progress->findChild<QProgressBar*>(QStringLiteral("update_bar"));
  auto* status = progress->findChild<QLabel*>(QStringLiteral("update_status"));
  auto* speed = progress->findChild<QLabel*>(QStringLiteral("update_speed"));
  ASSERT_TRUE(bar && status && speed);
  EXPECT_EQ(bar->maximum(), 1000);
  // The bar counts in thousandths. Strictly between the ends means that the texts below are read
  // while the download is running.
  ASSERT_TRUE(WaitFor([&] { return bar->value() > 0 && bar->value() < 1000; }));
  EXPECT_EQ(status->text().toStdWString().rfind(L"正在下载更新... ", 0), 0u);
  EXPECT_NE(status->text().toStdWString().find(L" / 2.86 MB)"), std::wstring::npos);
  EXPECT_NE(speed->text().toStdWString().find(L"  ·  限速 20 Mbps"), std::wstring::npos);
  // Neither the window's close nor Escape removes it.
  progress->close();
  QTest::keyClick(progress, Qt::Key_Escape);
  EXPECT_TRUE(progress->isVisible());

  // Queued only now, since the box it answers appears when the download has finished.
  Script({PressBoxButton(L"确定")});
  ASSERT_TRUE(WaitFor([this] { return ScriptDone(); }, 30000));
  const fs::path package = folder_ / "Setup.exe";
  EXPECT_EQ(modals().back().text, L"新版本 1.49 已下载并通过校验。\n\n安装包位置：" + package.wstring() +
                                      L"\n\n此平台不支持自动安装，请手动安装。");
  // A single entry under the final name: no partial file stays beside it.
  EXPECT_EQ(Entries(), std::vector<std::string>{"Setup.exe"});
  EXPECT_EQ(Sha256FileHex(package), made["sha256"].get<std::string>());
  struct stat info {};
  ASSERT_EQ(::stat(package.c_str(), &info), 0);
  // No execute bit for owner, group or others, so the package is stored as plain data.
  EXPECT_EQ(info.st_mode & 0111, 0u);
  EXPECT_EQ(state().status_text, L"更新安装包已下载。");
  EXPECT_EQ(ProgressWindow(), nullptr);
  EXPECT_TRUE(window()->isVisible());
  // The shell keeps running; accepting the download does not begin an exit.
  EXPECT_FALSE(state().runtime->exit_in_progress);
}

TEST_F(UpdateWindowTest, ABadDigestLeavesNothingAndTheLatestVersionSaysSo) {
  // 64 hex digits have the length of a SHA-256 digest, so the download is refused for the mismatch
  // and not for a malformed value.
  Offer({{"size", 50'000}}, std::string(64, 'a'));
  // Two boxes in order: the offer is accepted, then the failure is acknowledged.
  Script({PressBoxButton(L"是"), PressBoxButton(L"确定")});
  CheckForUpdate();
  ASSERT_TRUE(WaitFor([this] { return ScriptDone(); }));
  EXPECT_EQ(modals().back().text, L"安装包校验失败，请稍后重试。");
  EXPECT_EQ(modals().back().title, L"VYK云手机在线更新");
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(state().status_text, L"安装包校验失败，请稍后重试。");

  // Only the version code changes. The wrong digest no longer matters, because without an offer
  // nothing is downloaded.
  service().state().With([](json& data) { data["update_manifest"]["version_code"] = 148; });
  Script({PressBoxButton(L"确定")});
  CheckForUpdate();
  ASSERT_TRUE(WaitFor([this] { return ScriptDone(); }));
  EXPECT_EQ(modals().back().text, L"当前已是最新版本。");
}

TEST_F(UpdateWindowTest, AWorkerThatCannotStartFreesTheOperation) {
  Offer({{"size", 50'000}});
  // Here the worker of the check itself is refused, so no offer appears and the one box is the
  // failure message.
  refuse_threads_ = true;
  Script({PressBoxButton(L"确定")});
  CheckForUpdate();
  ASSERT_TRUE(WaitFor([this] { return ScriptDone(); }));
  EXPECT_EQ(modals().back().text, L"更新操作失败。");
  EXPECT_FALSE(state().runtime->update_op_pending);

  // The check runs; the download's worker is refused once the offer is taken.
  refuse_threads_ = false;
  // The flag flips while the offer box is open. Any earlier and the check would be refused; after
  // the box closes, the download's worker might already have started.
  Script({[this](QWidget* modal, SeenModal& seen) {
            refuse_threads_ = true;
            return PressBoxButton(L"是")(modal, seen);
          },
          PressBoxButton(L"确定")});
  CheckForUpdate();
  ASSERT_TRUE(WaitFor([this] { return ScriptDone(); }));
  EXPECT_EQ(modals().back().text, L"更新操作失败。");
  EXPECT_FALSE(state().runtime->update_op_pending);
  EXPECT_EQ(ProgressWindow(), nullptr);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(UpdateWindowTest, SignOutClosesTheProgressWindowAndDropsLateRecords) {
  // 1,000,000 bytes at 250,000 per second take about 4 seconds, which leaves time to sign out
  // midway.
  Offer({{"size", 1'000'000}, {"rate", 250'000}});
  Script({PressBoxButton(L"是")});
  CheckForUpdate();
  ASSERT_TRUE(WaitFor([this] { return ProgressWindow() != nullptr && ProgressWindow()->isVisible(); }));
  QTest::mouseClick(window()->controls().logout_button, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([this] { return state().active_view == kSignInView; }));
  EXPECT_TRUE(WaitFor([this] { return ProgressWindow() == nullptr; }, 5000));
  EXPECT_FALSE(state().runtime->update_op_pending);
  // Baseline for the end of the test: a late success message would raise this count.
  const std::size_t seen = modals().size();
  // The download still finishes on its own; its records find nothing.
  ASSERT_TRUE(WaitFor([this] { return Entries() == std::vector<std::string>{"Setup.exe"}; }, 30000));
  // The file can appear before the worker's last record is delivered, so the event loop runs a
  // little longer before checking that nothing reacted.
  QTest::qWait(500);
  EXPECT_EQ(modals().size(), seen);
  EXPECT_NE(state().status_text, L"更新安装包已下载。");
  EXPECT_EQ(ProgressWindow(), nullptr);
}

// A sign-out and a new sign-in while an upload and an update download of the
// first session still run: their late results must leave the second
// session's reload and download alone, so that both end with their results.
class SessionChangeWindowTest : public UpdateWindowTest {};

// Timeline: the first download and an upload start, the user signs out and in, then a second
// download and a reload start. The upload answers first, then the reload, and the first download
// ends while the second is still running. Pending flags cleared by the wrong session would make
// the waits below end too early.
TEST_F(SessionChangeWindowTest, LateResultsOfTheLastSessionEndNothingOfTheNext) {
  // Both downloads take about 12 s; the first ends while the second runs.
  Offer({{"size", 3'000'000}, {"rate", 250'000}});
  Script({PressBoxButton(L"是")});
  CheckForUpdate();
  ASSERT_TRUE(WaitFor([this] { return ProgressWindow() != nullptr && ProgressWindow()->isVisible(); }));
  // The upload is held at the service long enough to answer after the
  // second session's reload has started, and before that reload answers.
  SetActivePage(window(), &state(), 2, [](QWidget* w, ShellState* s) { SyncShellControls(w, s); });
  Fail("/files/upload", 0, "", 8000);
  const fs::path file = data_.path() / "late.apk";
  std::ofstream(file, std::ios::binary) << std::string(4096, 'x');
  // The empty target list makes this an upload without pushes.
  ASSERT_TRUE(StartCloudDiskUpload(window(), &state(), file.wstring(), {}));

  QTest::mouseClick(window()->controls().logout_button, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([this] { return state().active_view == kSignInView; }));
  // The new sign-in's silent check offers the update again and it is taken.
  Script({PressBoxButton(L"是")});
  window()->controls().password_edit->setText(QStringLiteral("pass-1234"));
  QTest::mouseClick(window()->controls().login_button, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([this] { return state().active_view == kDashboardView; }));
  local_service::Fault slow_list;
  slow_list.delay_ms = 10000;
  // Slows one list request only, the second session's reload below; later ones are answered
  // without the delay.
  slow_list.times = 1;
  service().faults().Set("/files", slow_list);
  SetActivePage(window(), &state(), 2, [](QWidget* w, ShellState* s) { SyncShellControls(w, s); });
  ASSERT_TRUE(window()->page_actions().StartCloudDiskListRefresh(*window(), state(), L"正在加载云盘文件...",
                                                                 L"云盘文件已加载。"));
  ASSERT_TRUE(WaitFor([this] { return ScriptDone(); }));
  ASSERT_TRUE(WaitFor([this] { return ProgressWindow() != nullptr; }));

  // If the late upload had released this flag, the wait would end before the reload's answer and
  // the list would not yet hold two files.
  ASSERT_TRUE(WaitFor([this] { return !state().runtime->cloud_disk_op_pending; }, 40000));
  ASSERT_EQ(state().cloud_files.size(), 2u) << "the reload lists the late upload too";
  EXPECT_EQ(state().cloud_files[1].file_name, L"late.apk");

  Script({PressBoxButton(L"确定")});
  ASSERT_TRUE(WaitFor([this] { return ScriptDone(); }, 40000));
  EXPECT_EQ(modals().back().text.rfind(L"新版本 1.49 已下载并通过校验。", 0), 0u) << modals().back().text;
  // Had the first session's download reported here, its box would have used up the scripted answer
  // while the second download still ran, and these two checks would fail.
  EXPECT_EQ(ProgressWindow(), nullptr);
  EXPECT_FALSE(state().runtime->update_op_pending);
}

}  // namespace
}  // namespace velmora::app::testing
