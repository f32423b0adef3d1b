/*
 * Checks and redeems activation codes and redeems lease authorisation codes. Each public call
 * clears its result, checks the token, normalizes its input and then posts through PostForObject,
 * which judges the reply and hands a JSON object to the call's own reader. The readers differ in
 * strictness: the check lets a wrongly typed member fail the call, whereas the two redemptions
 * replace it with a default because the code has been spent. Results are built locally and moved
 * out last, so a failed call leaves the cleared result.
 */
#include "app/service_calls/voucher_calls.h"

#include "base/json_reading.h"
#include "base/normalization.h"
#include "base/text_conversion.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/lease_functions.h"
#include "app/service_calls/list_items.h"
#include "app/service_calls/service_call.h"

namespace velmora {
namespace {

using nlohmann::json;
using namespace service_detail;

// Trims and uppercases so that typing differences do not matter: " ab-12 " is sent as "AB-12". The
// blanks removed are ASCII ones only, and the callers treat an empty result as no code entered.
std::string NormalizeCode(const std::wstring& code) {
  return ToUpperAscii(app::TrimAsciiWhitespace(app::WideToUtf8(code)));
}

// Builds one choice for the list of renewable machines. A member of the wrong type may throw out
// of here; AppendObjectItems catches that and leaves out just this entry.
RenewableDevice ParseRenewableDevice(const json& entry) {
  RenewableDevice device;
  device.lease_id = app::MemberInt64(entry, "lease_id");
  auto inner = entry.find("device");
  // Without a device object the id stays 0, and the filter in CheckActivationCode then drops the
  // entry.
  if (inner == entry.end() || !inner->is_object()) return device;
  device.device_id = app::MemberInt64(*inner, "id");
  const std::string cloud_no = inner->value("cloud_no", std::string());
  const std::string remark = inner->value("remark", std::string());
  auto lease_member = entry.find("lease");
  // An absent or malformed lease becomes an empty object, so plan and end_at read as empty and the
  // device is still offered.
  const json lease = lease_member != entry.end() && lease_member->is_object() ? *lease_member : json::object();
  const std::string plan = lease.value("plan", std::string());
  const std::string end_at = lease.value("end_at", std::string());
  // The label prefers the remark, then the cloud number behind a fixed prefix, then the prefix
  // alone, so it is never left blank for an entry with a device object.
  if (!remark.empty()) {
    device.label = app::Utf8ToWide(remark);
  } else if (!cloud_no.empty()) {
    device.label = L"云手机" + app::Utf8ToWide(cloud_no);
  } else {
    device.label = L"云手机";
  }
  // Missing pieces add no part: cloud number "A7" with an end date but no plan gives "A7 · 到期 "
  // followed by the date.
  std::vector<std::wstring> parts;
  if (!cloud_no.empty()) parts.push_back(app::Utf8ToWide(cloud_no));
  if (!plan.empty()) parts.push_back(L"租期 " + PlanLabel(plan));
  if (!end_at.empty()) parts.push_back(L"到期 " + app::Utf8ToWide(end_at));
  device.detail = JoinDetailParts(parts);
  return device;
}

// POSTs the body and hands an object reply to `read`; the shape text for
// anything else.
template <typename Read>
bool PostForObject(const app::ShellState* state, const char* path, const json& body, const char* shape_error,
                   std::wstring* error, Read read) {
  try {
    const HttpResponse response = PostJsonWithBearer(state, path, body);
    if (!IsSuccess(response)) {
      SetError(error, DescribeHttpError(response));
      return false;
    }
    const json reply = ParseReply(response.body);
    if (!reply.is_object()) {
      SetError(error, shape_error);
      return false;
    }
    // Runs inside the try, so an exception thrown by the reader turns into error text and false.
    // It is called before this function returns, which is why the lambdas may capture the caller's
    // locals by reference.
    read(reply);
    return true;
  } catch (const std::exception& exception) {
    SetExceptionError(error, exception);
    return false;
  }
}

// Gives an empty name when the package is missing or of the wrong type instead of throwing, as the
// redemption readers need.
std::wstring PackageName(const json& reply) {
  auto package = reply.find("package");
  if (package == reply.end() || !package->is_object()) return std::wstring();
  return app::Utf8ToWide(LenientString(*package, "name"));
}

// Unlike json::value(), which throws on a member of the wrong type, this gives the fallback for
// it. An empty string in the reply counts as present and is returned.
std::string LenientStringOr(const json& reply, const char* key, const std::string& fallback) {
  auto member = reply.find(key);
  return member != reply.end() && member->is_string() ? member->get<std::string>() : fallback;
}

}  // namespace

// Maps the accepted synonyms to the two modes sent to the service, ignoring case and outer blanks:
// " Extend " gives "renew". An unknown word returns false and leaves the output unwritten.
bool NormalizeRedeemMode(std::string purpose, std::string* mode) {
  const std::string word = app::TrimAndLowercase(std::move(purpose));
  std::string normalized;
  if (word == "new" || word == "open" || word == "create") {
    normalized = "new";
  } else if (word == "renew" || word == "extend" || word == "renewal") {
    normalized = "renew";
  } else {
    return false;
  }
  if (mode != nullptr) *mode = normalized;
  return true;
}

std::string ToUpperAscii(std::string text) {
  for (char& c : text) {
    // Works on bytes and ignores the locale. The bytes of multi-byte UTF-8 characters lie outside
    // 'a' to 'z', so they pass through unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::wstring JoinDetailParts(const std::vector<std::wstring>& parts) {
  std::wstring joined;
  for (const std::wstring& part : parts) {
    if (part.empty()) continue;
    // The separator depends on text already joined, not on the position, so skipped empty parts
    // leave no leading or doubled dots: {"", "A", "", "B"} gives "A · B".
    if (!joined.empty()) joined += L" · ";
    joined += part;
  }
  return joined;
}

bool CheckActivationCode(const app::ShellState* state, std::wstring code, std::string purpose,
                         ActivationCodeInfo* info, std::wstring* error) {
  if (info != nullptr) *info = ActivationCodeInfo{};
  if (!HasSessionToken(state, error)) return false;
  std::string mode;
  // The purpose is settled before the code is looked at, so with both wrong the user sees the
  // purpose error.
  if (!NormalizeRedeemMode(std::move(purpose), &mode)) {
    SetError(error, "兑换用途不正确。");
    return false;
  }
  const std::string normalized = NormalizeCode(code);
  if (normalized.empty()) {
    SetError(error, "请输入激活码。");
    return false;
  }
  return PostForObject(state, "/activation-codes/check", json{{"code", normalized}, {"mode", mode}},
                       "激活码校验返回格式异常。", error, [&](const json& reply) {
                         ActivationCodeInfo read;
                         // Falls back to the requested mode when the reply names none; a mode that
                         // is not a string throws and fails the check.
                         read.mode = reply.value("mode", mode);
                         read.plan = reply.value("plan", std::string());
                         auto package = reply.find("package");
                         if (package != reply.end() && package->is_object()) {
                           read.package_id = app::MemberInt64(*package, "id");
                           read.package_name = app::Utf8ToWide(package->value("name", std::string()));
                         }
                         auto context = reply.find("context");
                         if (context != reply.end() && context->is_object()) {
                           auto devices = context->find("renewable_devices");
                           if (devices != context->end() && devices->is_array()) {
                             // Entries without a positive device id are dropped, since
                             // RedeemActivationCode refuses such an id for a renewal. The count of
                             // malformed entries is not used.
                             AppendObjectItems(*devices, &read.renewable_devices, &ParseRenewableDevice,
                                               [](const RenewableDevice& d) { return d.device_id > 0; });
                           }
                         }
                         if (info != nullptr) *info = std::move(read);
                       });
}

bool RedeemActivationCode(const app::ShellState* state, std::wstring code, std::string purpose,
                          std::int64_t device_id, ActivationRedeemResult* result, std::wstring* error) {
  if (result != nullptr) *result = ActivationRedeemResult{};
  if (!HasSessionToken(state, error)) return false;
  std::string mode;
  if (!NormalizeRedeemMode(std::move(purpose), &mode)) {
    SetError(error, "兑换用途不正确。");
    return false;
  }
  // Only a renewal needs a machine. This is tested before the request, so a missing choice does
  // not cost the user the code.
  if (mode == "renew" && device_id <= 0) {
    SetError(error, "请选择续费机器。");
    return false;
  }
  const std::string normalized = NormalizeCode(code);
  if (normalized.empty()) {
    SetError(error, "请输入激活码。");
    return false;
  }
  json body{{"code", normalized}, {"mode", mode}};
  // Added for renewals only; with mode "new" the device_id argument is ignored and not sent.
  if (mode == "renew") body["device_id"] = device_id;
  return PostForObject(state, "/activation-codes/redeem", body, "激活码兑换返回格式异常。", error,
                       [&](const json& reply) {
                         // The code is used up by now: a member of the wrong type
                         // is read as its default rather than failing the call.
                         ActivationRedeemResult read;
                         // When the reply gives no usable mode, the one that was requested is
                         // reported.
                         read.mode = LenientStringOr(reply, "mode", mode);
                         read.plan = LenientString(reply, "plan");
                         read.lease_id = LenientInteger(reply, "lease_id", 0);
                         read.device_id = LenientInteger(reply, "device_id", 0);
                         read.end_at = LenientString(reply, "end_at");
                         read.package_name = PackageName(reply);
                         if (result != nullptr) *result = std::move(read);
                       });
}

bool RedeemLeaseAuthCode(const app::ShellState* state, std::wstring code, LeaseAuthRedeemResult* result,
                         std::wstring* error) {
  if (result != nullptr) *result = LeaseAuthRedeemResult{};
  if (!HasSessionToken(state, error)) return false;
  const std::string normalized = NormalizeCode(code);
  if (normalized.empty()) {
    SetError(error, "请输入授权码。");
    return false;
  }
  return PostForObject(state, "/lease-auth-codes/redeem", json{{"code", normalized}}, "授权码兑换返回格式异常。",
                       error, [&](const json& reply) {
                         // As above: the code is redeemed once the service said 2xx.
                         LeaseAuthRedeemResult read;
                         // The service's spelling of the code wins; otherwise the result shows the
                         // normalized code that was sent, not the raw input.
                         read.code = app::Utf8ToWide(LenientStringOr(reply, "code", normalized));
                         read.lease_id = LenientInteger(reply, "lease_id", 0);
                         read.device_id = LenientInteger(reply, "device_id", 0);
                         read.duration_seconds = LenientInteger(reply, "duration_seconds", 0);
                         read.end_at = LenientString(reply, "end_at");
                         read.device_label = app::Utf8ToWide(LenientString(reply, "device_label"));
                         if (result != nullptr) *result = std::move(read);
                       });
}

}  // namespace velmora
