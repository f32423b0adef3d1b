#pragma once
// The payment dialog of a new order: its QR code, its amount and status,
// polled every two seconds (and on request) until the order is final. A
// query runs on a worker with copies of the base URL and token, one at a
// time; its answer counts only while the dialog exists. A paid order
// refreshes the account once.

#include "app/service_calls/payment_calls.h"

class QWidget;
class QImage;

namespace velmora::app {

struct ShellState;

inline constexpr int kPayOrderPollMs = 2000;

// Runs the dialog to its end; false when it could not be shown.
bool ShowPayOrderDialog(QWidget* window, ShellState* state, const PaymentOrder& order);

// The order's QR text as a picture; a null image when it is none.
QImage DecodeQrImage(const std::wstring& text);

}  // namespace velmora::app
