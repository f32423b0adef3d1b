#include "app/shell/pages/shop_texts.h"

#include <algorithm>

#include "base/text_conversion.h"
#include "app/shell/pages/device_texts.h"
#include "app/shell_state/shell_state.h"

namespace velmora::app {

std::wstring PackageMenuText(const PackageRecord& package) {
  std::wstring text = Utf8ToWide(package.name);
  if (text.empty()) text = L"套餐#" + std::to_wstring(package.id);
  const std::vector<PlanOption> options = BuildPackagePlanOptions(package);
  if (!options.empty()) {
    const auto lowest = std::min_element(options.begin(), options.end(),
                                         [](const PlanOption& a, const PlanOption& b) { return a.price < b.price; });
    text += L" · ￥" + FormatYuanAmount(lowest->price) + L" 起";
  }
  if (package.available_count > 0) text += L" · 可售 " + std::to_wstring(package.available_count);
  return text;
}

std::wstring LeaseMenuText(const LeaseRecord& lease) {
  std::wstring text = DeviceLabel(lease.device_remark, lease.device_cloud_no);
  if (!lease.end_at.empty()) text += L" · 到期 " + Utf8ToWide(lease.end_at);
  return text;
}

std::vector<PackageRecord> PurchasablePackages(const std::vector<PackageRecord>& packages) {
  std::vector<PackageRecord> kept;
  for (const PackageRecord& package : packages) {
    if (package.enabled && package.available_count != 0 && !BuildPackagePlanOptions(package).empty()) {
      kept.push_back(package);
    }
  }
  return kept;
}

bool HasAuthorizeRecordForLease(const ShellState& state, std::int64_t lease_id) {
  if (lease_id <= 0) return false;
  return std::any_of(state.account.transfer_records.begin(), state.account.transfer_records.end(),
                     [&](const TransferRecord& record) { return record.mode == "authorize" && record.lease_id == lease_id; });
}

std::vector<LeaseRecord> RenewableLeases(const ShellState& state) {
  std::vector<LeaseRecord> kept;
  for (const LeaseRecord& lease : state.account.leases) {
    if (IsLeaseActive(lease) && !HasAuthorizeRecordForLease(state, lease.id) && !BuildRenewPlanOptions(lease).empty()) {
      kept.push_back(lease);
    }
  }
  return kept;
}

std::wstring PurchaseConfirmText(const PackageRecord& package, const PlanOption& option) {
  return L"套餐：" + PackageMenuText(package) + L"\n租期：" + option.label + L"\n\n确认创建购买订单？";
}

std::wstring PurchaseOpenPageText(const PaymentOrder& order) {
  const std::wstring head = order.subject.empty() ? std::wstring(L"购买订单已创建。") : order.subject + L"\n";
  return head + L"\n是否打开支付页面？";
}

std::wstring RenewalConfirmText(const LeaseRecord& lease, const std::string& plan) {
  return L"设备：" + DeviceLabel(lease.device_remark, lease.device_cloud_no) + L"\n租期：" + PlanLabel(plan) +
         L"\n\n确认创建续费订单？";
}

}  // namespace velmora::app
