/*
 * Creates purchase and renewal orders, reads their payment details and looks up the state of an
 * existing order. The two creation calls clear the output, check the token and the required id,
 * then share CreateOrder, which posts the request and passes the raw reply to ParsePaymentOrder.
 * The status lookup that takes a ShellState only extracts the base URL and token before handing
 * over to the one that works from plain strings. Exceptions from the transport or from JSON
 * reading end up as error text and a false result.
 */
#include "app/service_calls/payment_calls.h"

#include "base/json_reading.h"
#include "base/normalization.h"
#include "base/text_conversion.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/service_call.h"

namespace velmora {
namespace {

using nlohmann::json;
using namespace service_detail;

// The caller must have checked the token, since the POST reads it straight from the state. The
// body always carries the same five members, so a purchase sends lease_id 0 with mode "new", while
// a renewal sends its real lease id with "renew".
bool CreateOrder(const app::ShellState* state, std::int64_t lease_id, std::int64_t package_id, std::string plan,
                 const char* mode, const char* shape_error, PaymentOrder* order, std::wstring* error) {
  try {
    const json body{{"client", "pc"}, {"lease_id", lease_id}, {"mode", mode}, {"package_id", package_id},
                    {"plan", std::move(plan)}};
    return ParsePaymentOrder(PostJsonWithBearer(state, "/pay/alipay/create", body), order, error, shape_error);
  } catch (const std::exception& exception) {
    SetExceptionError(error, exception);
    return false;
  }
}

}  // namespace

bool QueryPayOrderStatus(const app::ShellState* state, std::string out_trade_no, OrderRecord* order,
                         std::wstring* error) {
  // Cleared before the token check, so a caller who is not signed in gets an empty record rather
  // than an earlier order's data.
  if (order != nullptr) *order = OrderRecord{};
  if (!HasSessionToken(state, error)) return false;
  return QueryPayOrderStatus(BaseUrlOf(*state), TokenOf(*state), std::move(out_trade_no), order, error);
}

bool QueryPayOrderStatus(const std::string& base_url, const std::string& token, std::string out_trade_no,
                         OrderRecord* order, std::wstring* error) {
  if (order != nullptr) *order = OrderRecord{};
  // Tested again here because a worker thread calls this overload directly, without passing
  // through HasSessionToken.
  if (token.empty()) {
    SetError(error, kNotSignedIn);
    return false;
  }
  std::string number;
  // Drops inner blanks as well as outer ones: " 2024 01\n" becomes "202401". Input made only of
  // blanks leaves nothing and is refused before a request is sent.
  for (char c : out_trade_no) {
    if (!app::IsAsciiWhitespace(c)) number += c;
  }
  if (number.empty()) {
    SetError(error, "订单号缺失。");
    return false;
  }
  try {
    const HttpResponse response = PerformHttpRequest(
        MakeGet(base_url, token, "/pay/orders/status?out_trade_no=" + EscapeQueryValue(number)));
    if (!IsSuccess(response)) {
      SetError(error, DescribeHttpError(response));
      return false;
    }
    const json reply = ParseReply(response.body);
    if (!reply.is_object()) {
      SetError(error, "订单状态返回格式异常。");
      return false;
    }
    if (order != nullptr) *order = ParseOrderRecord(reply);
    return true;
  } catch (const std::exception& exception) {
    SetExceptionError(error, exception);
    return false;
  }
}

bool CreatePurchaseOrder(const app::ShellState* state, std::int64_t package_id, std::string plan,
                         PaymentOrder* order, std::wstring* error) {
  if (order != nullptr) *order = PaymentOrder{};
  if (!HasSessionToken(state, error)) return false;
  if (package_id < 1) {
    SetError(error, "请选择购买套餐。");
    return false;
  }
  return CreateOrder(state, 0, package_id, std::move(plan), "new", "购买订单返回格式异常。", order, error);
}

bool CreateRenewalOrder(const app::ShellState* state, std::int64_t lease_id, std::int64_t package_id,
                        std::string plan, PaymentOrder* order, std::wstring* error) {
  if (order != nullptr) *order = PaymentOrder{};
  if (!HasSessionToken(state, error)) return false;
  // A lease id below 1 is refused here because 0 is what a new purchase sends.
  if (lease_id < 1) {
    SetError(error, "当前设备暂不可续费。");
    return false;
  }
  return CreateOrder(state, lease_id, package_id, std::move(plan), "renew", "续费订单返回格式异常。", order, error);
}

bool ParsePaymentOrder(const HttpResponse& response, PaymentOrder* order, std::wstring* error,
                       const char* shape_error) {
  try {
    if (!IsSuccess(response)) {
      SetError(error, DescribeHttpError(response));
      return false;
    }
    const json reply = ParseReply(response.body);
    if (!reply.is_object()) {
      SetError(error, shape_error);
      return false;
    }
    // Filled locally and moved out only at the end, so a member that throws midway leaves the
    // caller's order untouched.
    PaymentOrder read;
    read.pay_url = app::Utf8ToWide(reply.value("pay_url", std::string()));
    read.pay_qr_image = app::Utf8ToWide(reply.value("pay_qr_image", std::string()));
    read.pay_qr_code = app::Utf8ToWide(reply.value("pay_qr_code", std::string()));
    // One of the three ways to pay is enough: a reply with only pay_qr_code passes, one with none
    // fails even on a 2xx status.
    if (read.pay_url.empty() && read.pay_qr_image.empty() && read.pay_qr_code.empty()) {
      SetError(error, "支付信息缺失。");
      return false;
    }
    // Without an output the answer is already settled, so the remaining members are not read and
    // cannot fail the call.
    if (order == nullptr) return true;
    read.subject = app::Utf8ToWide(reply.value("subject", std::string()));
    read.mode = reply.value("mode", std::string());
    read.out_trade_no = reply.value("out_trade_no", std::string());
    read.pay_mode = reply.value("pay_mode", std::string());
    read.plan = reply.value("plan", std::string());
    read.qr_expires_in = app::MemberInt32(reply, "qr_expires_in");
    auto amount = reply.find("amount");
    if (amount != reply.end() && amount->is_object()) {
      // The cents come first because ParseAmountYuan takes them as its second argument.
      read.amount_cent = app::MemberInt64(*amount, "cent");
      read.amount_yuan = ParseAmountYuan(*amount, read.amount_cent);
    }
    auto package = reply.find("package");
    if (package != reply.end() && package->is_object()) {
      read.package_name = app::Utf8ToWide(package->value("name", std::string()));
    }
    *order = std::move(read);
    return true;
  } catch (const std::exception& exception) {
    SetExceptionError(error, exception);
    return false;
  }
}

}  // namespace velmora
