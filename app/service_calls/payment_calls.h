#pragma once
// Payment orders: the state of one order, and new purchase or renewal
// orders with their payment details.

#include <cstdint>
#include <string>

#include "service/account_records.h"
#include "service/http_request.h"

namespace velmora::app {
struct ShellState;
}

namespace velmora {

struct PaymentOrder {
  std::wstring pay_url;       // the payment page
  std::wstring pay_qr_image;  // the QR picture as the service sends it
  std::wstring pay_qr_code;   // the QR code's content
  std::wstring subject;
  std::wstring package_name;
  std::string mode;
  std::string out_trade_no;  // what QueryPayOrderStatus takes
  std::string pay_mode;
  std::string plan;
  std::int64_t amount_cent = 0;
  double amount_yuan = 0;
  std::int32_t qr_expires_in = 0;
};

// White space anywhere in the order number is removed before it is sent.
bool QueryPayOrderStatus(const app::ShellState* state, std::string out_trade_no, OrderRecord* order,
                         std::wstring* error);
// The same with copies of the base URL and the token, for a worker thread.
bool QueryPayOrderStatus(const std::string& base_url, const std::string& token, std::string out_trade_no,
                         OrderRecord* order, std::wstring* error);
bool CreatePurchaseOrder(const app::ShellState* state, std::int64_t package_id, std::string plan,
                         PaymentOrder* order, std::wstring* error);
bool CreateRenewalOrder(const app::ShellState* state, std::int64_t lease_id, std::int64_t package_id,
                        std::string plan, PaymentOrder* order, std::wstring* error);

// Reads an order-creation reply; `shape_error` is the text for a reply that
// is not a JSON object.
bool ParsePaymentOrder(const HttpResponse& response, PaymentOrder* order, std::wstring* error,
                       const char* shape_error = "购买订单返回格式异常。");

}  // namespace velmora
