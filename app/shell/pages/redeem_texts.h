#pragma once
// Texts of the voucher and authorisation-code redemptions.

#include <string>

#include "app/service_calls/voucher_calls.h"

namespace velmora::app {

// The label, then "  ·  " and the details when there are any.
std::wstring RenewDeviceMenuLabel(const RenewableDevice& device);
// `device` is the chosen device for a renewal, null otherwise.
std::wstring BuildActivationConfirmText(const ActivationCodeInfo& info, const std::string& purpose,
                                        const RenewableDevice* device);
std::wstring BuildActivationRedeemSummary(const ActivationRedeemResult& result);
std::wstring BuildLeaseAuthRedeemSummary(const LeaseAuthRedeemResult& result);

}  // namespace velmora::app
