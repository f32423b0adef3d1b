#pragma once
// The cloud-drive page's controller: clicks become operations (reload,
// upload with push, push, delete), one at a time, each on a worker with its
// own copies of the base URL and token; results count only while their
// operation and sign-in are current.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/pages/cloud_disk_work.h"
#include "app/shell/shell_mailbox.h"

class QWidget;

namespace velmora::app {

struct ShellState;

// What a cloud-drive worker posts to the shell window.
struct CloudDiskResultMessage : ShellMessagePayload {
  CloudDiskResult result;
};

bool HandleCloudDiskClick(QWidget* window, ShellState* state, std::int32_t x, std::int32_t y);
bool StartCloudDiskListRefresh(QWidget* window, ShellState* state, const std::wstring& busy_text,
                               std::wstring done_text);
bool StartCloudDiskUpload(QWidget* window, ShellState* state, std::wstring path, std::vector<PushTarget> targets);
bool StartCloudDiskPush(QWidget* window, ShellState* state, std::int64_t file_id, std::vector<PushTarget> targets);
bool StartCloudDiskDelete(QWidget* window, ShellState* state, std::int64_t file_id);
void HandleCloudDiskResult(QWidget* window, ShellState* state, std::unique_ptr<CloudDiskResultMessage> message);
void ResetCloudDiskOperation(ShellState* state);

// The system's file dialog for an upload; nothing when cancelled.
std::optional<std::wstring> PickCloudUploadFile(QWidget* window);

}  // namespace velmora::app
