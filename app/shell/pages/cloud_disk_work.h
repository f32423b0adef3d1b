#pragma once
// The cloud-drive operations as they run on their worker threads: what a
// worker owns, what it hands back, and the texts it builds. Nothing here
// touches the shell state; a worker has copies of the base URL and token.

#include <cstdint>
#include <string>
#include <vector>

#include "app/shell/pages/push_targets.h"
#include "service/account_records.h"

namespace velmora::app {

enum class CloudDiskKind { kListRefresh, kUpload, kPush, kDelete };

struct CloudDiskTask {
  CloudDiskKind kind = CloudDiskKind::kListRefresh;
  std::uint64_t operation_id = 0;
  std::uint64_t session_generation = 0;
  std::string base_url;
  std::string token;
  std::wstring done_text;  // list refresh
  std::wstring path;       // upload
  std::int64_t file_id = 0;  // push, delete
  std::vector<PushTarget> targets;  // upload, push
};

struct PushFailure {
  std::wstring label;
  std::wstring error;
};

struct PushOutcome {
  int succeeded = 0;
  std::vector<PushFailure> failures;
};

struct CloudDiskResult {
  std::uint64_t session_generation = 0;
  std::uint64_t operation_id = 0;
  bool has_files = false;  // `files` is a complete, fresh list
  std::vector<CloudFileRecord> files;
  std::wstring status_text;  // empty leaves the status line alone
  bool show_message = false;
  std::wstring message_caption;  // empty means "VYK云手机"
  std::wstring message_text;
};

// One push per target in order, each tried once.
PushOutcome PushCloudFileToTargets(const std::string& base_url, const std::string& token, std::int64_t file_id,
                                   const std::vector<PushTarget>& targets);

// Runs the task's service calls and builds its result; any kind.
CloudDiskResult RunCloudDiskTask(const CloudDiskTask& task);

std::wstring BuildPushSummaryText(bool uploaded, int targets, int succeeded, int failed);
std::wstring BuildPushFailureDetail(bool uploaded, int targets, int succeeded,
                                    const std::vector<PushFailure>& failures);

// The busy text a kind shows while it runs (the list refresh brings its own).
std::wstring CloudDiskBusyText(CloudDiskKind kind);
// What the status line says when the worker for the kind cannot start.
std::wstring CloudDiskStartFailureText(CloudDiskKind kind);

}  // namespace velmora::app
