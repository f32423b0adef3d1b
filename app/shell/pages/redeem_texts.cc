#include "app/shell/pages/redeem_texts.h"

#include "base/text_conversion.h"
#include "app/service_calls/lease_functions.h"

namespace velmora::app {

std::wstring RenewDeviceMenuLabel(const RenewableDevice& device) {
  return device.detail.empty() ? device.label : device.label + L"  ·  " + device.detail;
}

std::wstring BuildActivationConfirmText(const ActivationCodeInfo& info, const std::string& purpose,
                                        const RenewableDevice* device) {
  const bool renew = purpose == "renew";
  std::wstring text = L"用途：" + std::wstring(renew ? L"续费设备" : L"新开设备");
  if (!info.package_name.empty()) text += L"\n套餐：" + info.package_name;
  if (!info.plan.empty()) text += L"\n租期：" + PlanLabel(info.plan);
  if (renew && device != nullptr) {
    text += L"\n续费机器：" + device->label;
    if (!device->detail.empty()) text += L"\n机器信息：" + device->detail;
  }
  return text + L"\n\n确认兑换激活码？";
}

std::wstring BuildActivationRedeemSummary(const ActivationRedeemResult& result) {
  std::wstring text = L"激活码兑换成功。";
  if (!result.package_name.empty()) text += L"\n套餐：" + result.package_name;
  if (!result.plan.empty()) text += L"\n租期：" + PlanLabel(result.plan);
  if (!result.end_at.empty()) text += L"\n到期：" + Utf8ToWide(result.end_at);
  return text;
}

std::wstring BuildLeaseAuthRedeemSummary(const LeaseAuthRedeemResult& result) {
  std::wstring text = L"授权码兑换成功。";
  if (!result.device_label.empty()) text += L"\n设备：" + result.device_label;
  if (!result.end_at.empty()) text += L"\n到期：" + Utf8ToWide(result.end_at);
  return text;
}

}  // namespace velmora::app
