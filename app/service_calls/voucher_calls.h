#pragma once
// Voucher codes ("激活码") for new or renewed leases, and authorisation
// codes ("授权码") that lend another account's device to this one.

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::app {
struct ShellState;
}

namespace velmora {

// A device a renewal voucher may be applied to.
struct RenewableDevice {
  std::int64_t device_id = 0;
  std::int64_t lease_id = 0;
  std::wstring label;   // the remark, else "云手机" and the cloud number
  std::wstring detail;  // cloud number · 租期 plan · 到期 end
};

struct ActivationCodeInfo {
  std::string mode;  // defaults to the mode sent
  std::string plan;
  std::int64_t package_id = 0;
  std::wstring package_name;
  std::vector<RenewableDevice> renewable_devices;
};

struct ActivationRedeemResult {
  std::string mode;  // defaults to the mode sent
  std::string plan;
  std::int64_t lease_id = 0;
  std::int64_t device_id = 0;
  std::string end_at;
  std::wstring package_name;
};

struct LeaseAuthRedeemResult {
  std::wstring code;  // defaults to the code sent
  std::int64_t lease_id = 0;
  std::int64_t device_id = 0;
  std::int64_t duration_seconds = 0;
  std::string end_at;
  std::wstring device_label;
};

// `purpose`: "new", "open" or "create" for a new device; "renew",
// "extend" or "renewal" for a renewal (any case, trimmed).
bool CheckActivationCode(const app::ShellState* state, std::wstring code, std::string purpose,
                         ActivationCodeInfo* info, std::wstring* error);
// `device_id`: the chosen renewable device for a renewal, else 0.
bool RedeemActivationCode(const app::ShellState* state, std::wstring code, std::string purpose,
                          std::int64_t device_id, ActivationRedeemResult* result, std::wstring* error);
bool RedeemLeaseAuthCode(const app::ShellState* state, std::wstring code, LeaseAuthRedeemResult* result,
                         std::wstring* error);

bool NormalizeRedeemMode(std::string purpose, std::string* mode);
std::string ToUpperAscii(std::string text);
std::wstring JoinDetailParts(const std::vector<std::wstring>& parts);

}  // namespace velmora
