#pragma once
// The shell's side of the device windows: each opened device runs in a
// stream window host process that the shell starts, watches and shuts down.
// At most one host is the active one; hosts whose window has closed but
// whose process still cleans up wait in the closing list, so the next device
// can open at once and be told whose clean-up to wait for.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/shell_mailbox.h"
#include "app/shell_state/shell_state.h"
#include "platform/child_process.h"
#include "platform/owned_named_event.h"

class QWidget;

namespace velmora::app {

// The outcome of a launch thread.
struct StreamWindowLaunchResult : ShellMessagePayload {
  bool ok = false;
  int error = 0;  // errno of a failed start
  platform::ChildProcess process;
  std::uint32_t process_id = 0;
  platform::OwnedNamedEvent close_event;
  platform::OwnedNamedEvent cleanup_event;
  std::wstring cleanup_event_name;
  std::uint64_t session_generation = 0;
  std::int64_t device_id = 0;
  std::wstring cloud_no;
  std::wstring remark;
  std::wstring edge_id;
  std::wstring error_text;
};

// What a device window said over the host channel, with the pid the kernel
// vouched for.
struct HostNotice : ShellMessagePayload {
  enum class Kind { kWindowClosed, kCloseNotice, kQualityCommit, kRelaunched };
  Kind kind = Kind::kCloseNotice;
  std::uint32_t pid = 0;
  bool use_pro = false;
  std::int64_t device_id = 0;
  std::uint32_t new_pid = 0;
};

// Opens the device (0 or less: the selected device), with further devices
// for group control. True when a host is open, opening or being launched.
bool OpenStreamWindow(QWidget* window, ShellState* state, const ShellChangedCallback& sync, std::int64_t device_id,
                      const std::vector<std::int64_t>& group_ids);
// The device of a pending switch, else the selected device.
void OpenPendingOrSelectedStreamWindow(QWidget* window, ShellState* state, const ShellChangedCallback& sync);
// The installation's client id, made and saved on first use.
std::string EnsureShellClientId(ShellState* state);

bool HasActiveStreamProcess(const ShellState& state);
bool IsActiveStreamProcessRunning(const ShellState& state);
// Asks the active host to close its window; true when it was asked.
bool RequestActiveStreamWindowClose(ShellState* state);

void OnStreamWindowLaunchResult(QWidget* window, ShellState* state, std::unique_ptr<StreamWindowLaunchResult> result);
void OnStreamWindowProcessExited(QWidget* window, ShellState* state);
// A host's close notice (its pid), or the shell's own close-event wait (0).
void OnStreamWindowClosed(QWidget* window, ShellState* state, std::uint32_t notify_pid);
// A device window's notice: its window closed, it is leaving, it committed
// a quality switch (acted on only for a host this shell launched), or it
// handed its window to a successor.
void OnHostNotice(QWidget* window, ShellState* state, const HostNotice& notice);
// The shell's own watch saw the active host's close event set.
void OnStreamCloseEventSet(QWidget* window, ShellState* state);
void OnStreamWatchTick(QWidget* window, ShellState* state);
void OnStreamQualitySwitched(QWidget* window, ShellState* state, bool use_pro, std::int64_t device_id);

// Hands every host to one background shutdown, which posts
// kShellMsgStreamCleanupDone when done; true when there was any.
bool StartStreamWindowCleanup(QWidget* window, ShellState* state);

// The per-launch files hold the user's token: the shell deletes its own at
// sign-out and exit, and earlier shells' when it starts.
void DeleteOwnStreamConfigFiles(ShellState* state);
void DeleteEarlierShellsStreamConfigFiles(const ShellState& state);

}  // namespace velmora::app
