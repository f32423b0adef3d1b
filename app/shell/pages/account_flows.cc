#include "app/shell/pages/account_flows.h"

#include <QString>

#include "base/normalization.h"
#include "signaling/stream_config_file.h"
#include "base/text_conversion.h"
#include "app/shell/click_routing.h"
#include "app/shell/pages/account_texts.h"
#include "app/shell/pages/group_flows.h"
#include "app/shell/pages/lending_flows.h"
#include "app/shell/pages/order_texts.h"
#include "app/shell/pages/page_ui.h"
#include "app/shell/pages/redeem_flows.h"
#include "app/shell/pages/shop_flows.h"
#include "app/shell/shell_dialogs.h"
#include "app/shell/shell_view.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/account_list_calls.h"
#include "app/service_calls/account_refresh.h"
#include "app/service_calls/auth_calls.h"
#include "app/service_calls/payment_calls.h"
#include "app/service_calls/service_call.h"
#include "signaling/probe_config.h"

namespace velmora::app {
namespace {

constexpr wchar_t kOrderCaption[] = L"VYK云手机 订单";
constexpr wchar_t kPasswordCaption[] = L"VYK云手机 修改密码";
constexpr wchar_t kNetworkCaption[] = L"VYK云手机 网络优化";
constexpr unsigned kOrderMenuBase = 0x8000;
constexpr unsigned kNetworkMenuBase = 0x8100;

// The stream defaults follow the choice; a missing or invalid file stays as
// it is, and nothing about it is reported.
void UpdateProbeTransportMode(const std::wstring& path, const std::string& mode) {
  try {
    ProbeConfig config = LoadProbeConfig(WideToUtf8(path));
    config.transport_mode = mode;
    WriteStreamConfigFile(path, config, nullptr);
  } catch (const std::exception&) {
  }
}

}  // namespace

void RunAccountAction(QWidget* window, ShellState* state, unsigned action) {
  if (window == nullptr || state == nullptr || action >= kAccountActionCount) return;
  if (const auto notice = AccountActionNotice(action)) {
    InformBox(window, notice->text, notice->caption);
    return;
  }
  switch (action) {
    case 0:
      return RunPlanPurchase(window, state);
    case 1:
      return RunRenewalMenu(window, state);
    case 2:
      return RunActivationCodeRedemption(window, state);
    case 3:
      return RunAuthorizationCodeRedemption(window, state);
    case 4:
      return RunDeviceLending(window, state);
    case 5:
      return ShowPayOrderList(window, state);
    case 6:
      return ShowLendingRecords(window, state);
    case 7:
      return RunPasswordChange(window, state);
    case 10:
      return ShowNetworkOptimizationMenu(window, state);
    case 11:
      return ShowCustomerServiceQr(window, state);
    default:
      return;
  }
}

void ShowPayOrderList(QWidget* window, ShellState* state) {
  if (window == nullptr || state == nullptr) return;
  std::vector<OrderRecord> orders = state->account.orders;
  if (orders.empty()) {
    std::wstring error;
    if (!ListPayOrders(state, &orders, &error)) {
      WarnBox(window, TextOr(error, L"订单列表加载失败。"), kOrderCaption);
      return;
    }
    state->account.orders = orders;
    if (orders.empty()) {
      InformBox(window, L"暂无订单。", kOrderCaption);
      return;
    }
  }
  std::vector<std::wstring> labels;
  for (const OrderRecord& order : orders) labels.push_back(OrderMenuText(order));
  const auto chosen = ShowIndexMenu(window, kOrderMenuBase, labels);
  if (!chosen || !FlowMayGoOn(state)) return;
  OrderRecord order = orders[*chosen];
  if (order.status == "closed" || order.status == "paid" || order.out_trade_no.empty()) {
    InformBox(window, OrderDetailsText(order), kOrderCaption);
    return;
  }
  if (!AskYesNo(window, OrderDetailsText(order) + L"\n\n是否查询最新订单状态？", kOrderCaption)) {
    if (FlowMayGoOn(state)) InformBox(window, OrderDetailsText(order), kOrderCaption);
    return;
  }
  if (!FlowMayGoOn(state)) return;
  std::wstring error;
  OrderRecord queried;
  if (!QueryPayOrderStatus(state, order.out_trade_no, &queried, &error)) {
    WarnBox(window, TextOr(error, L"订单状态查询失败。"), kOrderCaption);
    return;
  }
  std::wstring ignored;
  RefreshDevicesAndLeases(state, &ignored);
  LayoutShellWindow(window, state);
  SyncShellControls(window, state);
  InformBox(window, OrderDetailsText(queried), kOrderCaption);
}

void RunPasswordChange(QWidget* window, ShellState* state) {
  if (window == nullptr || state == nullptr) return;
  std::wstring current;
  if (state->runtime->password_set) {
    if (!PromptPassword(window, state, L"修改密码", L"当前密码", L"请输入当前密码", L"下一步", &current)) return;
    if (!FlowMayGoOn(state)) return;
  }
  std::wstring fresh;
  if (!PromptPassword(window, state, L"修改密码", L"新密码", L"请输入 6-64 位新密码", L"下一步", &fresh)) return;
  if (!FlowMayGoOn(state)) return;
  fresh = TrimWide(fresh);
  std::wstring confirmation;
  if (!PromptPassword(window, state, L"修改密码", L"确认密码", L"请再次输入新密码", L"确定", &confirmation)) return;
  if (!FlowMayGoOn(state)) return;
  confirmation = TrimWide(confirmation);
  // Lengths count UTF-16 code units, as the service does.
  const std::size_t units = QString::fromStdWString(fresh).size();
  if (units < 6 || units > 64) {
    WarnBox(window, L"请输入 6-64 位新密码。", kPasswordCaption);
    return;
  }
  if (confirmation != fresh) {
    WarnBox(window, L"两次输入的新密码不一致。", kPasswordCaption);
    return;
  }
  std::wstring error;
  if (!ChangePassword(state, TrimWide(current), fresh, &error)) {
    WarnBox(window, TextOr(error, L"密码修改失败。"), kPasswordCaption);
    return;
  }
  SetStatusText(window, state, L"密码已更新。");
  InformBox(window, L"密码已更新。", kPasswordCaption);
}

void ShowNetworkOptimizationMenu(QWidget* window, ShellState* state) {
  if (window == nullptr || state == nullptr) return;
  const std::string current = NormalizeTransportMode(state->prefs.transport_mode);
  const auto chosen = ShowIndexMenu(window, kNetworkMenuBase,
                                    {TransportModeMenuText("direct", current), TransportModeMenuText("turn", current)});
  if (!chosen || !FlowMayGoOn(state)) return;
  const std::string mode = *chosen == 1 ? "turn" : "direct";
  state->prefs.transport_mode = mode;
  std::wstring error;
  if (!SaveShellPreferences(state->prefs_path, state->prefs, &error)) {
    WarnBox(window, TextOr(error, L"网络优化设置保存失败。"), kNetworkCaption);
    return;
  }
  UpdateProbeTransportMode(state->probe_config_path, mode);
  state->status_text = TransportModeSwitchedText(mode);
  LayoutShellWindow(window, state);
  SyncShellControls(window, state);
}

}  // namespace velmora::app
