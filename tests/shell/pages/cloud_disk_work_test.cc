/*
 * Runs cloud-disk tasks directly through RunCloudDiskTask against a local HTTP service, and checks
 * the push texts without one. A fixture test takes a filled-in task from Task, adds what its kind
 * needs and compares the returned result with what the user should read. Where it matters which
 * requests went out, the service's request log is checked as well. The service lives for one test,
 * so uploads, deletions and faults carry over from one call to the next within it, and the order
 * of the steps matters.
 */
#include "app/shell/pages/cloud_disk_work.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "base/text_conversion.h"
#include "app/shell/pages/update_download.h"
#include "tests/support/temp_folder.h"
#include "tools/local_service/local_service.h"

namespace velmora::app {
namespace {

using nlohmann::json;

class CloudDiskWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    local_service::LocalServiceOptions options;
    // Device 3 carries push_fail, which makes it the one failing target, and file 31 is the only
    // stored file. The token here must match the one in Task.
    options.seed = json::parse(R"({"accounts": [{"phone": "138", "password": "p", "tokens": ["tok"],
        "devices": [{"id": 1, "cloud_no": "A1"}, {"id": 2, "cloud_no": "A2", "remark": "主机"},
                    {"id": 3, "cloud_no": "A3", "push_fail": true}],
        "files": [{"id": 31, "file_name": "a.apk", "file_size": 3}]}]})");
    service_ = local_service::LocalService::Start(options);
  }
  // The operation id and session generation are plain nonzero values that the result has to echo,
  // so that a caller can tell which request it belongs to.
  CloudDiskTask Task(CloudDiskKind kind) {
    CloudDiskTask task;
    task.kind = kind;
    task.operation_id = 4;
    task.session_generation = 9;
    task.base_url = service_->BaseUrl();
    task.token = "tok";
    return task;
  }
  // Mirrors the seeded devices in id order: id, title, cloud number. Without a remark the title is
  // built from the cloud number.
  static std::vector<PushTarget> Targets() {
    return {{1, L"云手机A1", L"A1"}, {2, L"主机", L"A2"}, {3, L"云手机A3", L"A3"}};
  }
  std::unique_ptr<local_service::LocalService> service_;
};

TEST_F(CloudDiskWorkTest, PushToThreeTargetsOneFailing) {
  CloudDiskTask task = Task(CloudDiskKind::kPush);
  task.file_id = 31;
  task.targets = Targets();
  const CloudDiskResult result = RunCloudDiskTask(task);
  EXPECT_EQ(result.operation_id, 4u);
  EXPECT_EQ(result.session_generation, 9u);
  EXPECT_FALSE(result.has_files);
  EXPECT_EQ(result.status_text, L"文件已推送 2/3 台设备，失败 1 台。");
  EXPECT_TRUE(result.show_message);
  EXPECT_EQ(result.message_caption, L"VYK云手机 云盘推送");
  EXPECT_EQ(result.message_text, L"成功推送 2/3 台设备。\n以下设备推送失败：\n- 云手机A3 (A3): 设备离线，推送失败");
  const auto pushes = service_->requests().ForPath("/files/push");
  ASSERT_EQ(pushes.size(), 3u);
  // The third request is for device 3, so pushes go out in target order, and the failure stopped
  // none of them.
  EXPECT_EQ(json::parse(pushes[2].body), (json{{"device_id", 3}, {"file_id", 31}}));
  // The list is not reloaded after a push.
  EXPECT_TRUE(service_->requests().ForPath("/files").empty());
}

TEST_F(CloudDiskWorkTest, UploadPushesAndReloads) {
  testing::TempFolder folder;
  const std::filesystem::path file = folder.path() / "游戏.apk";
  std::ofstream(file, std::ios::binary) << std::string(70'000, 'z');
  CloudDiskTask task = Task(CloudDiskKind::kUpload);
  task.path = Utf8ToWide(file.string());
  task.targets = {Targets()[0]};
  const CloudDiskResult result = RunCloudDiskTask(task);
  EXPECT_EQ(result.status_text, L"文件已上传并推送到 1 台设备。");
  EXPECT_FALSE(result.show_message);
  ASSERT_TRUE(result.has_files);
  // The seeded file comes first, so the upload is at index 1.
  ASSERT_EQ(result.files.size(), 2u);
  EXPECT_EQ(result.files[1].file_name, L"游戏.apk");
  EXPECT_EQ(result.files[1].file_size, 70'000);
  const std::string digest = Sha256FileHex(file);
  // The digest is ASCII hex, so widening it character by character loses nothing.
  EXPECT_EQ(result.files[1].sha256, std::wstring(digest.begin(), digest.end()));

  // Without targets the file is only uploaded; a failing reload is told.
  local_service::Fault down;
  down.status = 500;
  down.body = R"({"message":"维护中"})";
  // The fault covers the list path alone: the upload still succeeds and only the reload after it
  // fails. The summary is then kept and the reload notice appended to it.
  service_->faults().Set("/files", down);
  task.targets.clear();
  const CloudDiskResult alone = RunCloudDiskTask(task);
  EXPECT_EQ(alone.status_text, L"文件已上传到云盘，请先在云机页勾选目标设备后再推送。 文件列表刷新失败。");
  EXPECT_FALSE(alone.has_files);
  EXPECT_FALSE(alone.show_message);
}

TEST_F(CloudDiskWorkTest, FailuresCarryTheirTexts) {
  CloudDiskTask upload = Task(CloudDiskKind::kUpload);
  upload.path = L"/nonexistent/x.apk";
  const CloudDiskResult failed_upload = RunCloudDiskTask(upload);
  EXPECT_EQ(failed_upload.status_text, L"读取文件失败。");
  EXPECT_EQ(failed_upload.message_caption, L"VYK云手机 云盘");
  EXPECT_EQ(failed_upload.message_text, failed_upload.status_text);

  CloudDiskTask remove = Task(CloudDiskKind::kDelete);
  // No seeded file has this id, so the service's own message becomes the status.
  remove.file_id = 999;
  const CloudDiskResult failed_delete = RunCloudDiskTask(remove);
  EXPECT_EQ(failed_delete.status_text, L"文件不存在");
  EXPECT_EQ(failed_delete.message_caption, L"VYK云手机 云盘删除");

  remove.file_id = 31;
  const CloudDiskResult deleted = RunCloudDiskTask(remove);
  EXPECT_EQ(deleted.status_text, L"云盘文件已删除。");
  // has_files tells a loaded but empty list from a list that was not loaded.
  EXPECT_TRUE(deleted.has_files);
  EXPECT_TRUE(deleted.files.empty());

  CloudDiskTask list = Task(CloudDiskKind::kListRefresh);
  list.done_text = L"云盘文件已加载。";
  EXPECT_EQ(RunCloudDiskTask(list).status_text, L"云盘文件已加载。");
  local_service::Fault empty;
  // With no message in the body, the text falls back to the status code.
  empty.status = 500;
  service_->faults().Set("/files", empty);
  EXPECT_EQ(RunCloudDiskTask(list).status_text, L"请求失败，状态码 500");
  // The fault is still set, yet the text differs: a missing token decides the outcome before the
  // service's answer can.
  list.token.clear();
  EXPECT_EQ(RunCloudDiskTask(list).status_text, L"当前未登录。");
}

TEST(CloudDiskTexts, Summaries) {
  struct Case {
    bool uploaded;
    int targets, succeeded, failed;
    const wchar_t* text;
  };
  // Columns are uploaded, targets, succeeded, failed. The same counts read differently with and
  // without an upload, and zero targets gives a hint instead of a count.
  const Case cases[] = {
      {true, 0, 0, 0, L"文件已上传到云盘，请先在云机页勾选目标设备后再推送。"},
      {false, 0, 0, 0, L"请先在云机页勾选目标设备。"},
      {true, 2, 2, 0, L"文件已上传并推送到 2 台设备。"},
      {false, 2, 0, 2, L"文件批量推送失败。"},
      {true, 2, 0, 2, L"文件已上传，但批量推送全部失败。"},
      {true, 3, 2, 1, L"文件已上传，已推送 2/3 台设备，失败 1 台。"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildPushSummaryText(c.uploaded, c.targets, c.succeeded, c.failed), c.text);
  }
  std::vector<PushFailure> seven;
  // Five of the seven failures are listed and the other 2 only counted. The second has no reason,
  // so its line ends without a colon.
  for (int i = 1; i <= 7; ++i) seven.push_back({L"云手机A" + std::to_wstring(i), i == 2 ? L"" : L"离线"});
  EXPECT_EQ(BuildPushFailureDetail(true, 7, 0, seven),
            L"文件上传已完成。\n以下设备推送失败：\n- 云手机A1: 离线\n- 云手机A2\n- 云手机A3: 离线\n- 云手机A4: 离线"
            L"\n- 云手机A5: 离线\n另有 2 台设备失败，请稍后重试。");
}

}  // namespace
}  // namespace velmora::app
