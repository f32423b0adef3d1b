#include "app/shell/pages/feature_page_actions.h"

#include "app/shell/pages/account_flows.h"
#include "app/shell/pages/cloud_disk_page.h"
#include "app/shell/pages/group_flows.h"
#include "app/shell/pages/push_panel_painter.h"
#include "app/shell/pages/redeem_flows.h"
#include "app/shell/pages/shop_flows.h"
#include "app/shell/shell_window.h"

namespace velmora::app {
namespace {

// The record as the type its handler expects; null for anything else.
template <typename Payload>
std::unique_ptr<Payload> As(std::unique_ptr<ShellMessagePayload> payload) {
  if (dynamic_cast<Payload*>(payload.get()) == nullptr) return nullptr;
  return std::unique_ptr<Payload>(static_cast<Payload*>(payload.release()));
}

}  // namespace

FeaturePageActions::FeaturePageActions(UpdateDownloadOptions download_options)
    : updates_(std::move(download_options)) {}

void FeaturePageActions::HandleCloudDiskResult(ShellWindow& window, ShellState& state,
                                               std::unique_ptr<ShellMessagePayload> result) {
  app::HandleCloudDiskResult(&window, &state, As<CloudDiskResultMessage>(std::move(result)));
}

void FeaturePageActions::HandleUpdateResult(ShellWindow& window, ShellState& state,
                                            std::unique_ptr<ShellMessagePayload> result) {
  updates_.HandleUpdateResult(&window, &state, As<UpdateResultMessage>(std::move(result)));
}

void FeaturePageActions::HandleUpdateProgress(ShellWindow& window, ShellState& state,
                                              std::unique_ptr<ShellMessagePayload> progress) {
  updates_.HandleUpdateProgress(&window, &state, As<UpdateProgressMessage>(std::move(progress)));
}

bool FeaturePageActions::HandleCloudDiskClick(ShellWindow& window, ShellState& state, std::int32_t x, std::int32_t y) {
  return app::HandleCloudDiskClick(&window, &state, x, y);
}

bool FeaturePageActions::StartCloudDiskListRefresh(ShellWindow& window, ShellState& state,
                                                   const std::wstring& running_text,
                                                   const std::wstring& success_text) {
  return app::StartCloudDiskListRefresh(&window, &state, running_text, success_text);
}

void FeaturePageActions::ResetCloudDiskOperation(ShellState& state) { app::ResetCloudDiskOperation(&state); }

bool FeaturePageActions::ShowGroupMenu(ShellWindow& window, ShellState& state) {
  return app::ShowGroupMenu(&window, &state);
}

void FeaturePageActions::RunActivationCodeRedemption(ShellWindow& window, ShellState& state) {
  app::RunActivationCodeRedemption(&window, &state);
}

void FeaturePageActions::RunAuthorizationCodeRedemption(ShellWindow& window, ShellState& state) {
  app::RunAuthorizationCodeRedemption(&window, &state);
}

void FeaturePageActions::RunAccountAction(ShellWindow& window, ShellState& state, int tile) {
  if (tile < 0) return;
  app::RunAccountAction(&window, &state, static_cast<unsigned>(tile));
}

void FeaturePageActions::RunDeviceRenewal(ShellWindow& window, ShellState& state, std::int64_t device_id) {
  app::RunDeviceRenewal(&window, &state, device_id);
}

bool FeaturePageActions::StartUpdateCheck(ShellWindow& window, ShellState& state, bool manual) {
  return updates_.StartUpdateCheck(&window, &state, manual);
}

void FeaturePageActions::ResetUpdateState(ShellState& state) { updates_.ResetUpdateState(&state); }

void FeaturePageActions::PaintPushTargetPanel(QPainter& painter, std::int32_t dpi, const ShellState& state) {
  app::PaintPushTargetPanel(painter, dpi, state);
}

}  // namespace velmora::app
