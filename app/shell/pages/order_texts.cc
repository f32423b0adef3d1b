/*
 * Turns payment orders into the lines of the payment dialog and the order list, sorts their status
 * keys into paid, closed and settled, and keeps the account's order list current. A new payment
 * becomes a list entry through OrderFromPayment, and MergeOrderIntoAccount puts it into the list
 * or replaces the entry with the same number. That merge is the one place here that changes the
 * shell state; the rest computes results from its arguments.
 */
#include "app/shell/pages/order_texts.h"

#include <charconv>
#include <cstdio>

#include "base/text_conversion.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/lease_functions.h"

namespace velmora::app {
namespace {

std::wstring PackageOrDefault(const std::wstring& package_name) {
  return package_name.empty() ? std::wstring(L"支付订单") : package_name;
}

}  // namespace

// A status that is not recognised, including an empty one, reads as still waiting for payment.
std::wstring PayOrderStatusText(const std::string& status) {
  if (status == "paid" || status == "success") return L"支付成功";
  if (status == "closed" || status == "cancelled") return L"订单已关闭";
  if (status == "paid_pending_device") return L"支付成功，设备正在分配";
  return L"等待支付";
}

std::wstring OrderStatusText(const std::string& status) {
  if (status == "paid" || status == "success") return L"已支付";
  if (status == "closed" || status == "cancelled") return L"已关闭";
  if (status == "paid_pending_device") return L"已支付，设备分配中";
  return L"待支付";
}

std::wstring FormatPayAmount(double yuan) {
  // Written as a negated comparison so that NaN, for which every ordering comparison is false,
  // also becomes 0.
  if (!(yuan > 0)) yuan = 0;
  // What long long cannot hold as cents (a huge amount or infinity) is
  // printed as it is instead of converted.
  if (!(yuan * 100.0 < 9.2e18)) {
    // The largest finite double has 309 digits before the point, so with the point and two
    // decimals 312 characters are enough, and 400 leaves room.
    char text[400];
    const auto end = std::to_chars(text, text + sizeof text, yuan, std::chars_format::fixed, 2).ptr;
    return std::wstring(text, end);
  }
  char buffer[64];
  // Digits by hand rather than printf's "%.2f", whose decimal point follows
  // the process locale.
  const long long cents = static_cast<long long>(yuan * 100.0 + 0.5);
  // Adding 0.5 before the cast rounds to the nearest cent: 12.346 becomes 1235 cents and prints as
  // "12.35". The %02 padding keeps the zero in 1205 cents, "12.05".
  std::snprintf(buffer, sizeof buffer, "%lld.%02lld", cents / 100, cents % 100);
  return Utf8ToWide(buffer);
}

// A plan key without a label is shown as it is, so the line is not left with a blank name.
std::wstring PlanDisplayText(const std::string& plan) {
  std::wstring label = PlanLabel(plan);
  return label.empty() ? Utf8ToWide(plan) : label;
}

bool IsPaidOrderStatus(const std::string& status) {
  return status == "success" || status == "paid" || status == "paid_pending_device";
}

bool IsClosedOrderStatus(const std::string& status) { return status == "closed" || status == "cancelled"; }

// Narrower than IsPaidOrderStatus: an order whose device is still being assigned is paid but not
// yet settled.
bool IsSettledPayStatus(const std::string& status) { return status == "success" || status == "paid"; }

std::wstring PayDialogTitle(const PaymentOrder& order) {
  return order.mode == "renew" ? L"扫码续费" : L"扫码支付";
}

std::wstring PayDialogNameLine(const PaymentOrder& order) {
  std::wstring line = order.package_name.empty() ? order.subject : order.package_name;
  if (!order.plan.empty()) line += L" · " + PlanDisplayText(order.plan);
  return line;
}

// Any index other than 0 and 1 gives the last line, which switches from the QR code's validity to
// the payment time once paid_at is set.
std::wstring PayDialogDetailLine(const PaymentOrder& order, int index, const std::string& paid_at) {
  switch (index) {
    case 0:
      return L"订单号：" + Utf8ToWide(order.out_trade_no);
    case 1:
      return L"订单标题：" + order.subject;
    default:
      return paid_at.empty() ? std::wstring(L"二维码有效期：2 小时") : L"支付时间：" + Utf8ToWide(paid_at);
  }
}

std::wstring OrderMenuText(const OrderRecord& order) {
  return PackageOrDefault(order.package_name) + L" · " + OrderStatusText(order.status) + L" · ￥" +
         FormatYuanAmount(order.amount_yuan);
}

std::wstring OrderDetailsText(const OrderRecord& order) {
  std::wstring text = PackageOrDefault(order.package_name);
  if (!order.plan.empty()) text += L" · " + PlanLabel(order.plan);
  text += L"\n订单号：" + Utf8ToWide(order.out_trade_no);
  text += L"\n金额：￥" + FormatYuanAmount(order.amount_yuan);
  text += L"\n状态：" + OrderStatusText(order.status);
  if (!order.created_at.empty()) text += L"\n创建时间：" + Utf8ToWide(order.created_at);
  if (!order.paid_at.empty()) text += L"\n支付时间：" + Utf8ToWide(order.paid_at);
  if (!order.closed_at.empty()) text += L"\n关闭时间：" + Utf8ToWide(order.closed_at);
  return text;
}

OrderRecord OrderFromPayment(const PaymentOrder& payment) {
  OrderRecord order;
  order.package_name = payment.package_name;
  order.plan = payment.plan;
  order.amount_cent = payment.amount_cent;
  order.amount_yuan = payment.amount_yuan;
  order.out_trade_no = payment.out_trade_no;
  order.pay_mode = payment.pay_mode;
  return order;
}

// A match is overwritten as a whole, not field by field, so values missing from the new order are
// lost from the old entry.
void MergeOrderIntoAccount(ShellState* state, const OrderRecord& order) {
  if (state == nullptr || order.out_trade_no.empty()) return;
  std::vector<OrderRecord>& orders = state->account.orders;
  for (OrderRecord& known : orders) {
    if (known.out_trade_no == order.out_trade_no) {
      known = order;
      return;
    }
  }
  // Inserting may move the vector's elements, so pointers or references into the order list must
  // not be kept across this call.
  orders.insert(orders.begin(), order);
}

}  // namespace velmora::app
