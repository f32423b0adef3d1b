#include "app/shell/pages/shop_flows.h"

#include "app/shell/pages/page_ui.h"
#include "app/shell/pages/order_texts.h"
#include "app/shell/pages/pay_order_dialog.h"
#include "app/shell/pages/shop_texts.h"
#include "app/shell/shell_window.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/account_list_calls.h"
#include "app/service_calls/lease_functions.h"

namespace velmora::app {
namespace {

constexpr wchar_t kBuyCaption[] = L"VYK云手机 购买";
constexpr wchar_t kRenewCaption[] = L"VYK云手机 续费";
constexpr unsigned kPackageMenuBase = 0x7D00;
constexpr unsigned kPlanMenuBase = 0x7E00;
constexpr unsigned kRenewableMenuBase = 0x7F00;
constexpr unsigned kRenewPlanMenuBase = 0x7300;

bool OpenInBrowser(QWidget* window, const std::wstring& url) {
  ShellWindow* shell = ShellWindow::From(window);
  return shell != nullptr && shell->OpenUrlInBrowser(url);
}

// The order exists at the service whether or not its page opened: the
// orders page must list it even when its cached list is not reloaded.
void ReportPageNotOpened(QWidget* window, ShellState* state, const PaymentOrder& order) {
  MergeOrderIntoAccount(state, OrderFromPayment(order));
  WarnBox(window, L"支付信息缺失。", L"VYK云手机 支付");
}

}  // namespace

void RunPlanPurchase(QWidget* window, ShellState* state) {
  if (window == nullptr || state == nullptr) return;
  std::vector<PackageRecord> packages = state->account.packages;
  if (packages.empty()) {
    std::wstring error;
    if (!ListPricingPackages(state, &packages, &error)) {
      WarnBox(window, TextOr(error, L"套餐列表加载失败。"), kBuyCaption);
      return;
    }
    state->account.packages = packages;
  }
  const std::vector<PackageRecord> on_sale = PurchasablePackages(packages);
  if (on_sale.empty()) {
    InformBox(window, L"当前没有可购买的套餐。", kBuyCaption);
    return;
  }
  std::vector<std::wstring> labels;
  for (const PackageRecord& package : on_sale) labels.push_back(PackageMenuText(package));
  const auto package_index = ShowIndexMenu(window, kPackageMenuBase, labels);
  if (!package_index || !FlowMayGoOn(state)) return;
  const PackageRecord package = on_sale[*package_index];
  const std::vector<PlanOption> options = BuildPackagePlanOptions(package);
  labels.clear();
  for (const PlanOption& option : options) labels.push_back(option.label);
  const auto option_index = ShowIndexMenu(window, kPlanMenuBase, labels);
  if (!option_index || !FlowMayGoOn(state)) return;
  const PlanOption option = options[*option_index];
  if (!ConfirmBox(window, PurchaseConfirmText(package, option), L"VYK云手机 购买确认") || !FlowMayGoOn(state)) return;

  PaymentOrder order;
  std::wstring error;
  if (!CreatePurchaseOrder(state, package.id, option.plan, &order, &error)) {
    WarnBox(window, TextOr(error, L"购买订单创建失败。"), kBuyCaption);
    return;
  }
  SetStatusText(window, state, L"购买订单已创建。");
  if (order.pay_url.empty()) {
    InformBox(window, L"订单已创建，但支付链接为空。", kBuyCaption);
    return;
  }
  if (AskYesNo(window, PurchaseOpenPageText(order), kBuyCaption) && FlowMayGoOn(state) &&
      !OpenInBrowser(window, order.pay_url)) {
    ReportPageNotOpened(window, state, order);
  }
}

void RunRenewalMenu(QWidget* window, ShellState* state) {
  if (window == nullptr || state == nullptr) return;
  const std::vector<LeaseRecord> leases = RenewableLeases(*state);
  if (leases.empty()) {
    InformBox(window, L"当前没有可续费设备。", kRenewCaption);
    return;
  }
  std::vector<std::wstring> labels;
  for (const LeaseRecord& lease : leases) labels.push_back(LeaseMenuText(lease));
  const auto chosen = ShowIndexMenu(window, kRenewableMenuBase, labels);
  if (!chosen || !FlowMayGoOn(state)) return;
  RunDeviceRenewal(window, state, leases[*chosen].device_id);
}

std::optional<std::string> PickRenewPlan(QWidget* window, const LeaseRecord& lease) {
  const std::vector<PlanOption> options = BuildRenewPlanOptions(lease);
  std::vector<std::wstring> labels;
  for (const PlanOption& option : options) labels.push_back(option.label);
  const auto chosen = ShowIndexMenu(window, kRenewPlanMenuBase, labels);
  if (!chosen) return std::nullopt;
  return options[*chosen].plan;
}

void RunDeviceRenewal(QWidget* window, ShellState* state, std::int64_t device_id) {
  if (window == nullptr || state == nullptr || device_id <= 0) return;
  const LeaseRecord* active = FindActiveLeaseForDevice(state, device_id);
  if (active == nullptr) {
    SetStatusText(window, state, L"当前设备没有可续费的有效租期。");
    InformBox(window, L"当前设备没有可续费的有效租期。", kRenewCaption);
    return;
  }
  // A copy: the account lists may be replaced while the menus are open.
  const LeaseRecord lease = *active;
  const auto plan = PickRenewPlan(window, lease);
  if (!plan || plan->empty() || !FlowMayGoOn(state)) return;
  if (!ConfirmBox(window, RenewalConfirmText(lease, *plan), L"VYK云手机 续费确认") || !FlowMayGoOn(state)) return;
  PaymentOrder order;
  std::wstring error;
  const std::int64_t package_id = lease.has_package ? lease.package.id : 0;
  if (!CreateRenewalOrder(state, lease.id, package_id, *plan, &order, &error)) {
    WarnBox(window, TextOr(error, L"续费订单创建失败。"), kRenewCaption);
    return;
  }
  ShowPaymentOrderResult(window, state, order, L"续费订单");
}

bool ShowPaymentOrderResult(QWidget* window, ShellState* state, const PaymentOrder& order, const wchar_t* title) {
  if (window == nullptr || state == nullptr) return false;
  const std::wstring name = title != nullptr ? title : L"支付订单";
  if (order.pay_qr_image.empty() && order.pay_qr_code.empty()) {
    if (order.pay_url.empty() || !OpenInBrowser(window, order.pay_url)) {
      ReportPageNotOpened(window, state, order);
      return false;
    }
    SetStatusText(window, state, name + L"已创建，已在浏览器打开支付页面。");
    return true;
  }
  SetStatusText(window, state, name + L"已创建，请扫码支付。");
  return ShowPayOrderDialog(window, state, order);
}

}  // namespace velmora::app
