#pragma once
// The seam between the shell window and the feature pages (cloud drive,
// codes, account actions, device renewal, group menu, self-update). The
// implementation chosen at the composition root does the work; this base
// does nothing except keep the shell's bookkeeping of the operations it
// resets at sign-out.
//
// Contract for implementations:
// - Everything runs on the user-interface thread with the shell's state.
// - Workers post their results through ShellWindow::mailbox() as
//   kShellMsgCloudDiskResult, kShellMsgUpdateResult or
//   kShellMsgUpdateProgress with the record as payload; the window hands the
//   record back to the matching Handle... call, which owns it.
// - A flow that changes what is shown ends with SyncShellControls (after
//   LayoutShellWindow when the geometry changed); message boxes and prompts
//   use shell_dialogs.h.

#include <cstdint>
#include <memory>
#include <string>

#include "app/shell/shell_mailbox.h"

class QPainter;

namespace velmora::app {

class ShellWindow;
struct ShellState;

class ShellPageActions {
 public:
  virtual ~ShellPageActions() = default;

  virtual void HandleCloudDiskResult(ShellWindow& window, ShellState& state,
                                     std::unique_ptr<ShellMessagePayload> result);
  virtual void HandleUpdateResult(ShellWindow& window, ShellState& state, std::unique_ptr<ShellMessagePayload> result);
  virtual void HandleUpdateProgress(ShellWindow& window, ShellState& state,
                                    std::unique_ptr<ShellMessagePayload> progress);
  // A click on the cloud-drive page's buttons and rows; true when consumed.
  virtual bool HandleCloudDiskClick(ShellWindow& window, ShellState& state, std::int32_t x, std::int32_t y);
  virtual bool StartCloudDiskListRefresh(ShellWindow& window, ShellState& state, const std::wstring& running_text,
                                         const std::wstring& success_text);
  // Clears the running cloud-drive operation (sign-out).
  virtual void ResetCloudDiskOperation(ShellState& state);
  // The group tab's "管理" menu; true when consumed.
  virtual bool ShowGroupMenu(ShellWindow& window, ShellState& state);
  virtual void RunActivationCodeRedemption(ShellWindow& window, ShellState& state);
  virtual void RunAuthorizationCodeRedemption(ShellWindow& window, ShellState& state);
  // Personal-centre tiles 0..11.
  virtual void RunAccountAction(ShellWindow& window, ShellState& state, int tile);
  virtual void RunDeviceRenewal(ShellWindow& window, ShellState& state, std::int64_t device_id);
  // False when refused (exit, sign-out, an update already running).
  virtual bool StartUpdateCheck(ShellWindow& window, ShellState& state, bool manual);
  // Clears the update operation and the silent-check flag (sign-out).
  virtual void ResetUpdateState(ShellState& state);
  // The cloud-drive page's push-target panel (page slots 14 to 18).
  virtual void PaintPushTargetPanel(QPainter& painter, std::int32_t dpi, const ShellState& state);
};

}  // namespace velmora::app
