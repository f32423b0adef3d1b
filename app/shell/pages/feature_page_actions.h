#pragma once
// The feature pages behind the shell window's seam: what the composition
// root hands the window so that its clicks, tiles and worker messages reach
// the pages.

#include <memory>

#include "app/shell/pages/update_flows.h"
#include "app/shell/shell_page_actions.h"

namespace velmora::app {

class FeaturePageActions : public ShellPageActions {
 public:
  explicit FeaturePageActions(UpdateDownloadOptions download_options = {});

  void HandleCloudDiskResult(ShellWindow& window, ShellState& state,
                             std::unique_ptr<ShellMessagePayload> result) override;
  void HandleUpdateResult(ShellWindow& window, ShellState& state, std::unique_ptr<ShellMessagePayload> result) override;
  void HandleUpdateProgress(ShellWindow& window, ShellState& state,
                            std::unique_ptr<ShellMessagePayload> progress) override;
  bool HandleCloudDiskClick(ShellWindow& window, ShellState& state, std::int32_t x, std::int32_t y) override;
  bool StartCloudDiskListRefresh(ShellWindow& window, ShellState& state, const std::wstring& running_text,
                                 const std::wstring& success_text) override;
  void ResetCloudDiskOperation(ShellState& state) override;
  bool ShowGroupMenu(ShellWindow& window, ShellState& state) override;
  void RunActivationCodeRedemption(ShellWindow& window, ShellState& state) override;
  void RunAuthorizationCodeRedemption(ShellWindow& window, ShellState& state) override;
  void RunAccountAction(ShellWindow& window, ShellState& state, int tile) override;
  void RunDeviceRenewal(ShellWindow& window, ShellState& state, std::int64_t device_id) override;
  bool StartUpdateCheck(ShellWindow& window, ShellState& state, bool manual) override;
  void ResetUpdateState(ShellState& state) override;
  void PaintPushTargetPanel(QPainter& painter, std::int32_t dpi, const ShellState& state) override;

  UpdateController& updates() { return updates_; }

 private:
  UpdateController updates_;
};

}  // namespace velmora::app
