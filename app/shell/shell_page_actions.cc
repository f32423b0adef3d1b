#include "app/shell/shell_page_actions.h"

#include "app/shell_state/shell_state.h"

namespace velmora::app {

void ShellPageActions::HandleCloudDiskResult(ShellWindow&, ShellState&, std::unique_ptr<ShellMessagePayload>) {}
void ShellPageActions::HandleUpdateResult(ShellWindow&, ShellState&, std::unique_ptr<ShellMessagePayload>) {}
void ShellPageActions::HandleUpdateProgress(ShellWindow&, ShellState&, std::unique_ptr<ShellMessagePayload>) {}
bool ShellPageActions::HandleCloudDiskClick(ShellWindow&, ShellState&, std::int32_t, std::int32_t) { return false; }
bool ShellPageActions::StartCloudDiskListRefresh(ShellWindow&, ShellState&, const std::wstring&,
                                                 const std::wstring&) {
  return false;
}

void ShellPageActions::ResetCloudDiskOperation(ShellState& state) {
  state.runtime->cloud_disk_op_pending = false;
}

bool ShellPageActions::ShowGroupMenu(ShellWindow&, ShellState&) { return false; }
void ShellPageActions::RunActivationCodeRedemption(ShellWindow&, ShellState&) {}
void ShellPageActions::RunAuthorizationCodeRedemption(ShellWindow&, ShellState&) {}
void ShellPageActions::RunAccountAction(ShellWindow&, ShellState&, int) {}
void ShellPageActions::RunDeviceRenewal(ShellWindow&, ShellState&, std::int64_t) {}
bool ShellPageActions::StartUpdateCheck(ShellWindow&, ShellState&, bool) { return false; }

void ShellPageActions::ResetUpdateState(ShellState& state) {
  state.runtime->update_op_pending = false;
  state.runtime->silent_update_checked = false;
}

void ShellPageActions::PaintPushTargetPanel(QPainter&, std::int32_t, const ShellState&) {}

}  // namespace velmora::app
