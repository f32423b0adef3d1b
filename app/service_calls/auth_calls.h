#pragma once
// Sign-in with a password or an SMS code, the SMS code itself, the first
// password, the password change and the customer-service configuration.

#include <string>

#include "service/http_request.h"

namespace velmora::app {
struct ShellState;
}

namespace velmora {

struct CustomerServiceConfig {
  bool configured = false;  // only with a QR address
  std::wstring qr_image_url;
};

// Both sign-ins send no Authorization header, store the token, the base URL
// and the phone in the state, refresh the account lists and save the
// preferences. A failed refresh leaves the state signed out.
bool LoginWithPassword(app::ShellState* state, std::string base_url, std::string phone, std::string password,
                       bool* password_set, std::wstring* error);
bool LoginWithSmsCode(app::ShellState* state, std::string base_url, std::string phone, std::string code,
                      bool* password_set, std::wstring* error);

// The shared end of both sign-ins: takes the token from the reply.
bool CompleteLogin(app::ShellState* state, std::string base_url, std::string phone, const HttpResponse& response,
                   bool* password_set, std::wstring* error);

// On success the base URL and the phone are stored and saved.
bool SendSmsCode(app::ShellState* state, std::string base_url, std::string phone, std::wstring* error);

bool SetInitialPassword(app::ShellState* state, std::string password, std::wstring* error);

// Marks the password as set on success.
bool ChangePassword(app::ShellState* state, std::wstring current_password, std::wstring new_password,
                    std::wstring* error);

bool GetCustomerServiceConfig(const app::ShellState* state, CustomerServiceConfig* out, std::wstring* error);

}  // namespace velmora
