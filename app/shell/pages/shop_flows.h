#pragma once
// Buying a plan for a new cloud phone and renewing a rented one: menus,
// confirmation, the order at the service, then the payment.

#include <cstdint>
#include <optional>
#include <string>

#include "service/account_records.h"
#include "app/service_calls/payment_calls.h"

class QWidget;

namespace velmora::app {

struct ShellState;

void RunPlanPurchase(QWidget* window, ShellState* state);
void RunRenewalMenu(QWidget* window, ShellState* state);
// Also what a click on a card's renewal badge runs.
void RunDeviceRenewal(QWidget* window, ShellState* state, std::int64_t device_id);
std::optional<std::string> PickRenewPlan(QWidget* window, const LeaseRecord& lease);
// The payment dialog for an order with a QR picture or code, else the
// payment page in the browser; false when neither could be shown.
bool ShowPaymentOrderResult(QWidget* window, ShellState* state, const PaymentOrder& order, const wchar_t* title);

}  // namespace velmora::app
