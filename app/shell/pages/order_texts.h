#pragma once
// Texts of the payment dialog and the order list, and how a queried order
// joins the account's order list.

#include <string>

#include "service/account_records.h"
#include "app/service_calls/payment_calls.h"

namespace velmora::app {

struct ShellState;

// "支付成功", "订单已关闭", "支付成功，设备正在分配" or "等待支付".
std::wstring PayOrderStatusText(const std::string& status);
// "已支付", "已关闭", "已支付，设备分配中" or "待支付".
std::wstring OrderStatusText(const std::string& status);

// Two decimals with ".", a negative amount as 0.00.
std::wstring FormatPayAmount(double yuan);
// PlanLabel, else the key itself.
std::wstring PlanDisplayText(const std::string& plan);

// "success", "paid" and "paid_pending_device" end the polling with a refresh;
// "closed" and "cancelled" end it without.
bool IsPaidOrderStatus(const std::string& status);
bool IsClosedOrderStatus(const std::string& status);
// Green only for "success" and "paid".
bool IsSettledPayStatus(const std::string& status);

// The lines of the payment dialog.
std::wstring PayDialogTitle(const PaymentOrder& order);
std::wstring PayDialogNameLine(const PaymentOrder& order);
std::wstring PayDialogDetailLine(const PaymentOrder& order, int index, const std::string& paid_at);

// The order list's menu entry and the details box.
std::wstring OrderMenuText(const OrderRecord& order);
std::wstring OrderDetailsText(const OrderRecord& order);

// Replaces the first order with the same number in place, else puts the
// order in front; an order without a number is ignored.
void MergeOrderIntoAccount(ShellState* state, const OrderRecord& order);
// What a just-created order is known to be before the service lists it: its
// number, package, plan and amount, no status yet (it reads 待支付).
OrderRecord OrderFromPayment(const PaymentOrder& payment);

}  // namespace velmora::app
