#pragma once
// Lending a device to another account (by authorisation code or directly),
// handing it over for good, and ending or changing a lending. Each request
// repeats the holder's phone and password so that the service can confirm
// who asks; they go nowhere else.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace velmora::app {
struct ShellState;
}

namespace velmora {

struct LeaseAuthCode {
  std::wstring code;
  std::int64_t device_id = 0;
  std::int64_t source_lease_id = 0;
  std::int64_t duration_seconds = 0;
  std::string end_at;
  std::wstring device_label;
};

bool GenerateLeaseAuthCode(const app::ShellState* state, std::int64_t device_id, std::int64_t duration_seconds,
                           std::wstring verify_phone, std::wstring verify_password, LeaseAuthCode* out,
                           std::wstring* error);
bool AuthorizeLease(const app::ShellState* state, std::int64_t device_id, std::wstring target_phone,
                    std::int64_t duration_seconds, std::wstring verify_phone, std::wstring verify_password,
                    std::wstring* error);
bool TransferLease(const app::ShellState* state, std::int64_t device_id, std::wstring target_phone,
                   std::wstring verify_phone, std::wstring verify_password, std::wstring* error);
bool StopLeaseAuthorization(const app::ShellState* state, std::int64_t record_id, std::wstring verify_phone,
                            std::wstring verify_password, std::wstring* error);
bool UpdateLeaseAuthorization(const app::ShellState* state, std::int64_t record_id, std::string end_at,
                              std::wstring verify_phone, std::wstring verify_password, std::wstring* error);

// The POST of these calls: true for a 2xx reply that is a JSON object,
// which goes to `reply` when given. Does not check the token.
bool PostJsonForObject(const app::ShellState* state, const std::string& path, const nlohmann::json& body,
                       nlohmann::json* reply, std::wstring* error);

}  // namespace velmora
