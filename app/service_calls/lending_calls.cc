/*
 * Lends a lease to others: makes authorisation codes, authorises or transfers a lease, and stops
 * or changes an authorisation. Each call checks the session and its ids, then hands Send a
 * function that builds the JSON body. Send passes the body to PostJsonForObject, which posts it
 * and accepts only a 2xx reply holding an object. Send also turns exceptions from either step into
 * an error text. The verification phone and password go out with each request as given, converted
 * to UTF-8.
 */
#include "app/service_calls/lending_calls.h"

#include <nlohmann/json.hpp>

#include "base/text_conversion.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/service_call.h"

namespace velmora {
namespace {

using nlohmann::json;
using namespace service_detail;

// Builds the body and posts it; a body the JSON library rejects ends the
// call with its text.
template <typename Build>
bool Send(const app::ShellState* state, const char* path, Build build, json* reply, std::wstring* error) {
  // The body is built inside the try, which is why callers pass a function and not a finished
  // object. It also covers PostJsonForObject, which catches nothing itself.
  try {
    return PostJsonForObject(state, path, build(), reply, error);
  } catch (const std::exception& exception) {
    SetExceptionError(error, exception);
    return false;
  }
}

}  // namespace

// Exceptions from the request or from parsing pass through to the caller, so a direct caller needs
// its own handler. `reply` may be null, and it is JSON null after every failure.
bool PostJsonForObject(const app::ShellState* state, const std::string& path, const json& body, json* reply,
                       std::wstring* error) {
  if (reply != nullptr) *reply = nullptr;
  const HttpResponse response = PostJsonWithBearer(state, path, body);
  if (!IsSuccess(response)) {
    SetError(error, DescribeHttpError(response));
    return false;
  }
  json parsed = ParseReply(response.body);
  // Applies even when no reply is wanted: a 2xx answer holding an array or a bare value makes the
  // call fail.
  if (!parsed.is_object()) {
    SetError(error, "接口返回格式异常。");
    return false;
  }
  if (reply != nullptr) *reply = std::move(parsed);
  return true;
}

bool GenerateLeaseAuthCode(const app::ShellState* state, std::int64_t device_id, std::int64_t duration_seconds,
                           std::wstring verify_phone, std::wstring verify_password, LeaseAuthCode* out,
                           std::wstring* error) {
  // Reset first, so a refused or failed call cannot leave an earlier code in `out`.
  if (out != nullptr) *out = LeaseAuthCode{};
  if (!HasSessionToken(state, error)) return false;
  if (device_id <= 0 || duration_seconds <= 0) {
    SetError(error, "授权设备或时长无效。");
    return false;
  }
  json reply;
  const bool ok = Send(
      state, "/lease-auth-codes/generate",
      [&] {
        // The parameters are captured by reference, which holds because Send runs the function
        // before it returns.
        return json{{"device_id", device_id},
                    {"duration_seconds", duration_seconds},
                    {"verify_phone", app::WideToUtf8(verify_phone)},
                    {"verify_password", app::WideToUtf8(verify_password)}};
      },
      &reply, error);
  // Without `out` the code is still requested and the outcome reported, but its text is lost to
  // the caller.
  if (!ok || out == nullptr) return ok;
  // The code exists at the service now: a member of the wrong type is read
  // as its default rather than reporting a failure.
  out->code = app::Utf8ToWide(LenientString(reply, "code"));
  // Taken from the reply, not copied from the argument, so it is 0 when the service sends no
  // usable number.
  out->device_id = LenientInteger(reply, "device_id", 0);
  out->source_lease_id = LenientInteger(reply, "source_lease_id", 0);
  out->duration_seconds = LenientInteger(reply, "duration_seconds", 0);
  out->end_at = LenientString(reply, "end_at");
  out->device_label = app::Utf8ToWide(LenientString(reply, "device_label"));
  return true;
}

bool AuthorizeLease(const app::ShellState* state, std::int64_t device_id, std::wstring target_phone,
                    std::int64_t duration_seconds, std::wstring verify_phone, std::wstring verify_password,
                    std::wstring* error) {
  if (!HasSessionToken(state, error)) return false;
  // A duration of 0 is refused too, so it cannot be used to ask for an unlimited authorisation.
  if (device_id <= 0 || duration_seconds <= 0) {
    SetError(error, "授权设备或时长无效。");
    return false;
  }
  return Send(
      state, "/leases/authorize",
      [&] {
        // The target phone is not checked here, so an empty or malformed number is left for the
        // service to judge.
        return json{{"device_id", device_id},
                    {"target_phone", app::WideToUtf8(target_phone)},
                    {"duration_seconds", duration_seconds},
                    {"verify_phone", app::WideToUtf8(verify_phone)},
                    {"verify_password", app::WideToUtf8(verify_password)}};
      },
      nullptr, error);
}

// Takes no duration, unlike an authorisation, so the device id is the only argument tested before
// sending.
bool TransferLease(const app::ShellState* state, std::int64_t device_id, std::wstring target_phone,
                   std::wstring verify_phone, std::wstring verify_password, std::wstring* error) {
  if (!HasSessionToken(state, error)) return false;
  if (device_id < 1) {
    SetError(error, "转移设备无效。");
    return false;
  }
  return Send(
      state, "/leases/transfer",
      [&] {
        return json{{"device_id", device_id},
                    {"target_phone", app::WideToUtf8(target_phone)},
                    {"verify_phone", app::WideToUtf8(verify_phone)},
                    {"verify_password", app::WideToUtf8(verify_password)}};
      },
      nullptr, error);
}

bool StopLeaseAuthorization(const app::ShellState* state, std::int64_t record_id, std::wstring verify_phone,
                            std::wstring verify_password, std::wstring* error) {
  if (!HasSessionToken(state, error)) return false;
  // This is the id of an authorisation record, not of a device or a lease.
  if (record_id < 1) {
    SetError(error, "授权记录无效。");
    return false;
  }
  return Send(
      state, "/leases/authorize/stop",
      [&] {
        return json{{"record_id", record_id},
                    {"verify_phone", app::WideToUtf8(verify_phone)},
                    {"verify_password", app::WideToUtf8(verify_password)}};
      },
      nullptr, error);
}

bool UpdateLeaseAuthorization(const app::ShellState* state, std::int64_t record_id, std::string end_at,
                              std::wstring verify_phone, std::wstring verify_password, std::wstring* error) {
  if (!HasSessionToken(state, error)) return false;
  // Only emptiness is tested. The end time is not parsed here and travels as the caller wrote it.
  if (record_id <= 0 || end_at.empty()) {
    SetError(error, "授权记录或截止时间无效。");
    return false;
  }
  return Send(
      state, "/leases/authorize/update",
      [&] {
        return json{{"end_at", end_at},
                    {"record_id", record_id},
                    {"verify_phone", app::WideToUtf8(verify_phone)},
                    {"verify_password", app::WideToUtf8(verify_password)}};
      },
      nullptr, error);
}

}  // namespace velmora
