#pragma once
// The refresh button reloads the account lists on one detached worker with
// a private copy of the state and the current token; the window adopts the
// lists (keeping the primary device when it still exists), applies the view
// again and restarts the thumbnails. On the cloud-drive page the button
// reloads the drive's files instead.

#include <cstdint>
#include <memory>
#include <string>

#include "app/shell/shell_mailbox.h"
#include "app/shell_state/shell_state.h"

class QWidget;

namespace velmora::app {

struct AccountRefreshResult : ShellMessagePayload {
  std::uint64_t request_id = 0;
  std::uint64_t session_generation = 0;
  bool succeeded = false;
  std::wstring error_text;
  ShellAccountData account;
};

void HandleRefreshClick(QWidget* window, ShellState* state, const ShellChangedCallback& on_done);
void StartAccountRefreshWorker(QWidget* window, ShellState* state);
void HandleAccountRefreshResult(QWidget* window, ShellState* state, std::unique_ptr<AccountRefreshResult> result);
// The id of the primary device, 0 without one.
std::int64_t GetPrimaryDeviceId(const ShellState& state);

}  // namespace velmora::app
