#include "app/shell/pages/cloud_disk_work.h"

#include "app/service_calls/cloud_drive_calls.h"

namespace velmora::app {
namespace {

std::wstring OrDefault(const std::wstring& text, const wchar_t* fallback) {
  return text.empty() ? std::wstring(fallback) : text;
}

std::wstring Number(int n) { return std::to_wstring(n); }

void ReloadFiles(const CloudDiskTask& task, CloudDiskResult& result, std::wstring& error) {
  result.has_files = ListCloudFiles(task.base_url, task.token, &result.files, &error);
}

void RunListRefresh(const CloudDiskTask& task, CloudDiskResult& result) {
  std::wstring error;
  ReloadFiles(task, result, error);
  result.status_text = result.has_files ? task.done_text : OrDefault(error, L"网盘文件刷新失败。");
}

void ShowPushFailures(CloudDiskResult& result, bool uploaded, const std::vector<PushTarget>& targets,
                      const PushOutcome& outcome) {
  if (outcome.failures.empty()) return;
  result.show_message = true;
  result.message_caption = L"VYK云手机 云盘推送";
  result.message_text =
      BuildPushFailureDetail(uploaded, static_cast<int>(targets.size()), outcome.succeeded, outcome.failures);
}

void RunUpload(const CloudDiskTask& task, CloudDiskResult& result) {
  CloudFileRecord uploaded;
  std::wstring error;
  if (!UploadCloudFile(task.base_url, task.token, task.path, &uploaded, &error)) {
    result.status_text = OrDefault(error, L"云盘上传失败。");
    result.show_message = true;
    result.message_caption = L"VYK云手机 云盘";
    result.message_text = result.status_text;
    return;
  }
  PushOutcome outcome;
  if (uploaded.id > 0 && !task.targets.empty()) {
    outcome = PushCloudFileToTargets(task.base_url, task.token, uploaded.id, task.targets);
  }
  std::wstring list_error;
  ReloadFiles(task, result, list_error);
  result.status_text = BuildPushSummaryText(true, static_cast<int>(task.targets.size()), outcome.succeeded,
                                            static_cast<int>(outcome.failures.size()));
  if (!list_error.empty()) result.status_text += L" 文件列表刷新失败。";
  ShowPushFailures(result, true, task.targets, outcome);
}

void RunPush(const CloudDiskTask& task, CloudDiskResult& result) {
  const PushOutcome outcome = PushCloudFileToTargets(task.base_url, task.token, task.file_id, task.targets);
  result.status_text = BuildPushSummaryText(false, static_cast<int>(task.targets.size()), outcome.succeeded,
                                            static_cast<int>(outcome.failures.size()));
  ShowPushFailures(result, false, task.targets, outcome);
}

void RunDelete(const CloudDiskTask& task, CloudDiskResult& result) {
  std::wstring error;
  if (!DeleteCloudFile(task.base_url, task.token, task.file_id, &error)) {
    result.status_text = OrDefault(error, L"文件删除失败。");
    result.show_message = true;
    result.message_caption = L"VYK云手机 云盘删除";
    result.message_text = result.status_text;
    return;
  }
  std::wstring list_error;
  ReloadFiles(task, result, list_error);
  result.status_text = list_error.empty() ? L"云盘文件已删除。" : L"云盘文件已删除，但文件列表刷新失败。";
}

}  // namespace

PushOutcome PushCloudFileToTargets(const std::string& base_url, const std::string& token, std::int64_t file_id,
                                   const std::vector<PushTarget>& targets) {
  PushOutcome outcome;
  for (const PushTarget& target : targets) {
    std::wstring error;
    if (PushCloudFileToDevice(base_url, token, file_id, target.device_id, &error)) {
      ++outcome.succeeded;
    } else {
      outcome.failures.push_back({PushTargetFailureLabel(target), OrDefault(error, L"推送失败。")});
    }
  }
  return outcome;
}

CloudDiskResult RunCloudDiskTask(const CloudDiskTask& task) {
  CloudDiskResult result;
  result.session_generation = task.session_generation;
  result.operation_id = task.operation_id;
  switch (task.kind) {
    case CloudDiskKind::kListRefresh:
      RunListRefresh(task, result);
      break;
    case CloudDiskKind::kUpload:
      RunUpload(task, result);
      break;
    case CloudDiskKind::kPush:
      RunPush(task, result);
      break;
    case CloudDiskKind::kDelete:
      RunDelete(task, result);
      break;
  }
  return result;
}

std::wstring BuildPushSummaryText(bool uploaded, int targets, int succeeded, int failed) {
  if (targets <= 0) {
    return uploaded ? L"文件已上传到云盘，请先在云机页勾选目标设备后再推送。" : L"请先在云机页勾选目标设备。";
  }
  if (failed <= 0) {
    return (uploaded ? L"文件已上传并推送到 " : L"文件已推送到 ") + Number(succeeded) + L" 台设备。";
  }
  if (succeeded <= 0) return uploaded ? L"文件已上传，但批量推送全部失败。" : L"文件批量推送失败。";
  return (uploaded ? L"文件已上传，已推送 " : L"文件已推送 ") + Number(succeeded) + L"/" + Number(targets) +
         L" 台设备，失败 " + Number(failed) + L" 台。";
}

std::wstring BuildPushFailureDetail(bool uploaded, int targets, int succeeded,
                                    const std::vector<PushFailure>& failures) {
  std::vector<std::wstring> blocks;
  if (uploaded) blocks.emplace_back(L"文件上传已完成。");
  if (succeeded > 0) blocks.push_back(L"成功推送 " + Number(succeeded) + L"/" + Number(targets) + L" 台设备。");
  if (!failures.empty()) {
    std::wstring block = L"以下设备推送失败：";
    constexpr std::size_t kListed = 5;
    for (std::size_t i = 0; i < failures.size() && i < kListed; ++i) {
      block += L"\n- " + failures[i].label;
      if (!failures[i].error.empty()) block += L": " + failures[i].error;
    }
    if (failures.size() > kListed) {
      block += L"\n另有 " + Number(static_cast<int>(failures.size() - kListed)) + L" 台设备失败，请稍后重试。";
    }
    blocks.push_back(std::move(block));
  }
  std::wstring text;
  for (const std::wstring& block : blocks) {
    if (!text.empty()) text += L"\n";
    text += block;
  }
  return text;
}

std::wstring CloudDiskBusyText(CloudDiskKind kind) {
  switch (kind) {
    case CloudDiskKind::kUpload:
      return L"正在上传文件到云盘...";
    case CloudDiskKind::kPush:
      return L"正在推送云盘文件...";
    case CloudDiskKind::kDelete:
      return L"正在删除云盘文件...";
    case CloudDiskKind::kListRefresh:
      break;
  }
  return L"";
}

std::wstring CloudDiskStartFailureText(CloudDiskKind kind) {
  switch (kind) {
    case CloudDiskKind::kUpload:
      return L"云盘上传失败。";
    case CloudDiskKind::kPush:
      return L"文件批量推送失败。";
    case CloudDiskKind::kDelete:
      return L"文件删除失败。";
    case CloudDiskKind::kListRefresh:
      break;
  }
  return L"网盘文件刷新失败。";
}

}  // namespace velmora::app
