#include "app/service_calls/auth_calls.h"

#include "app/foundation/shell_preferences.h"
#include "base/text_conversion.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/account_refresh.h"
#include "app/service_calls/service_call.h"

namespace velmora {
namespace {

using nlohmann::json;
using namespace service_detail;

constexpr char kStateUnavailable[] = "内部状态不可用。";

bool SignIn(app::ShellState* state, std::string base_url, std::string phone, const char* path, json body,
            bool* password_set, std::wstring* error) {
  if (state == nullptr) {
    SetError(error, kStateUnavailable);
    return false;
  }
  try {
    const HttpResponse response = PerformHttpRequest(MakeJsonPost(base_url, std::string(), path, body));
    return CompleteLogin(state, std::move(base_url), std::move(phone), response, password_set, error);
  } catch (const std::exception& exception) {
    SetExceptionError(error, exception);
    return false;
  }
}

}  // namespace

bool LoginWithPassword(app::ShellState* state, std::string base_url, std::string phone, std::string password,
                       bool* password_set, std::wstring* error) {
  json body{{"password", std::move(password)}, {"phone", phone}};
  return SignIn(state, std::move(base_url), std::move(phone), "/auth/login/password", std::move(body), password_set,
                error);
}

bool LoginWithSmsCode(app::ShellState* state, std::string base_url, std::string phone, std::string code,
                      bool* password_set, std::wstring* error) {
  json body{{"code", std::move(code)}, {"phone", phone}};
  return SignIn(state, std::move(base_url), std::move(phone), "/auth/sms/verify", std::move(body), password_set,
                error);
}

bool CompleteLogin(app::ShellState* state, std::string base_url, std::string phone, const HttpResponse& response,
                   bool* password_set, std::wstring* error) {
  if (state == nullptr) {
    SetError(error, kStateUnavailable);
    return false;
  }
  if (!IsSuccess(response)) {
    SetError(error, DescribeHttpError(response));
    return false;
  }
  const json reply = ParseReply(response.body);
  if (!reply.is_object() || !reply.contains("token") || !reply["token"].is_string()) {
    SetError(error, "登录返回格式异常。");
    return false;
  }
  bool has_password = true;
  auto flag = reply.find("password_set");
  if (flag != reply.end() && flag->is_boolean()) has_password = flag->get<bool>();
  if (password_set != nullptr) *password_set = has_password;
  state->runtime->password_set = has_password;
  state->prefs.api_base_url = std::move(base_url);
  state->prefs.phone = std::move(phone);
  state->runtime->session_token = reply["token"].get<std::string>();
  if (!RefreshDevicesAndLeases(state, error)) {
    state->runtime->session_token.clear();
    return false;
  }
  app::SaveShellPreferences(state->prefs_path, state->prefs, nullptr);
  return true;
}

bool SendSmsCode(app::ShellState* state, std::string base_url, std::string phone, std::wstring* error) {
  if (state == nullptr) {
    SetError(error, kStateUnavailable);
    return false;
  }
  try {
    const HttpResponse response =
        PerformHttpRequest(MakeJsonPost(base_url, std::string(), "/auth/sms/send", json{{"phone", phone}}));
    if (!IsSuccess(response)) {
      SetError(error, DescribeHttpError(response));
      return false;
    }
    state->prefs.api_base_url = std::move(base_url);
    state->prefs.phone = std::move(phone);
    app::SaveShellPreferences(state->prefs_path, state->prefs, nullptr);
    return true;
  } catch (const std::exception& exception) {
    SetExceptionError(error, exception);
    return false;
  }
}

bool SetInitialPassword(app::ShellState* state, std::string password, std::wstring* error) {
  if (!HasSessionToken(state, error)) return false;
  if (password.empty()) {
    SetError(error, "请输入密码。");
    return false;
  }
  return PostForStatus(BaseUrlOf(*state), TokenOf(*state), "/auth/password/set", json{{"password", password}},
                       error);
}

bool ChangePassword(app::ShellState* state, std::wstring current_password, std::wstring new_password,
                    std::wstring* error) {
  if (!HasSessionToken(state, error)) return false;
  try {
    const json body{{"current_password", app::WideToUtf8(current_password)},
                    {"new_password", app::WideToUtf8(new_password)}};
    const HttpResponse response = PostJsonWithBearer(state, "/me/password", body);
    if (!IsSuccess(response)) {
      SetError(error, DescribeHttpError(response));
      return false;
    }
    state->runtime->password_set = true;
    return true;
  } catch (const std::exception& exception) {
    SetExceptionError(error, exception);
    return false;
  }
}

bool GetCustomerServiceConfig(const app::ShellState* state, CustomerServiceConfig* out, std::wstring* error) {
  if (out != nullptr) *out = CustomerServiceConfig{};
  if (!HasSessionToken(state, error)) return false;
  try {
    const HttpResponse response =
        PerformHttpRequest(MakeGet(BaseUrlOf(*state), TokenOf(*state), "/customer-service"));
    if (!IsSuccess(response)) {
      SetError(error, DescribeHttpError(response));
      return false;
    }
    const json reply = ParseReply(response.body);
    if (!reply.is_object()) {
      SetError(error, "客服配置返回格式异常。");
      return false;
    }
    if (out == nullptr) return true;
    CustomerServiceConfig config;
    config.configured = reply.value("configured", false);
    config.qr_image_url = app::Utf8ToWide(reply.value("qr_image_url", std::string()));
    config.configured = config.configured && !config.qr_image_url.empty();
    *out = std::move(config);
    return true;
  } catch (const std::exception& exception) {
    SetExceptionError(error, exception);
    return false;
  }
}

}  // namespace velmora
