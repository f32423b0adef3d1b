#include "app/shell/pages/order_texts.h"

#include <limits>

#include <gtest/gtest.h>

#include "app/shell/pages/qr_image_text.h"
#include "app/shell_state/shell_state.h"

namespace velmora::app {
namespace {

TEST(OrderTexts, StatusTexts) {
  struct Case {
    const char* status;
    const wchar_t* dialog;
    const wchar_t* list;
    bool paid;
    bool closed;
    bool green;
  };
  const Case cases[] = {
      {"paid", L"支付成功", L"已支付", true, false, true},
      {"success", L"支付成功", L"已支付", true, false, true},
      {"paid_pending_device", L"支付成功，设备正在分配", L"已支付，设备分配中", true, false, false},
      {"closed", L"订单已关闭", L"已关闭", false, true, false},
      {"cancelled", L"订单已关闭", L"已关闭", false, true, false},
      {"pending", L"等待支付", L"待支付", false, false, false},
      {"", L"等待支付", L"待支付", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PayOrderStatusText(c.status), c.dialog) << c.status;
    EXPECT_EQ(OrderStatusText(c.status), c.list) << c.status;
    EXPECT_EQ(IsPaidOrderStatus(c.status), c.paid) << c.status;
    EXPECT_EQ(IsClosedOrderStatus(c.status), c.closed) << c.status;
    EXPECT_EQ(IsSettledPayStatus(c.status), c.green) << c.status;
  }
}

TEST(OrderTexts, PaymentDialogLines) {
  EXPECT_EQ(FormatPayAmount(-3), L"0.00");
  EXPECT_EQ(FormatPayAmount(29.9), L"29.90");
  EXPECT_EQ(FormatPayAmount(0.005), L"0.01");
  // Beyond what cents in long long hold: printed as they are, not converted.
  EXPECT_EQ(FormatPayAmount(1e17), L"100000000000000000.00");
  EXPECT_EQ(FormatPayAmount(std::numeric_limits<double>::infinity()), L"inf");
  PaymentOrder order;
  order.mode = "renew";
  order.subject = L"标题";
  order.plan = "custom";
  order.out_trade_no = "T1";
  EXPECT_EQ(PayDialogTitle(order), L"扫码续费");
  EXPECT_EQ(PayDialogNameLine(order), L"标题 · custom");
  order.package_name = L"标准";
  order.plan = "day";
  order.mode = "new";
  EXPECT_EQ(PayDialogTitle(order), L"扫码支付");
  EXPECT_EQ(PayDialogNameLine(order), L"标准 · 1天");
  EXPECT_EQ(PayDialogDetailLine(order, 0, ""), L"订单号：T1");
  EXPECT_EQ(PayDialogDetailLine(order, 1, ""), L"订单标题：标题");
  EXPECT_EQ(PayDialogDetailLine(order, 2, ""), L"二维码有效期：2 小时");
  EXPECT_EQ(PayDialogDetailLine(order, 2, "2025-01-01 10:00"), L"支付时间：2025-01-01 10:00");
}

TEST(OrderTexts, OrderListTexts) {
  OrderRecord order;
  order.out_trade_no = "T9";
  order.amount_yuan = 12.5;
  order.status = "success";
  EXPECT_EQ(OrderMenuText(order), L"支付订单 · 已支付 · ￥12.50");
  EXPECT_EQ(OrderDetailsText(order), L"支付订单\n订单号：T9\n金额：￥12.50\n状态：已支付");
  order.package_name = L"标准";
  order.plan = "month";
  order.created_at = "c";
  order.closed_at = "x";
  EXPECT_EQ(OrderDetailsText(order), L"标准 · 30天\n订单号：T9\n金额：￥12.50\n状态：已支付\n创建时间：c\n关闭时间：x");
}

TEST(OrderTexts, QueriedOrdersJoinTheList) {
  ShellState state;
  OrderRecord a;
  a.out_trade_no = "A";
  OrderRecord b;
  b.out_trade_no = "B";
  state.account.orders = {a, b};
  OrderRecord paid_b = b;
  paid_b.status = "paid";
  MergeOrderIntoAccount(&state, paid_b);
  OrderRecord c;
  c.out_trade_no = "C";
  MergeOrderIntoAccount(&state, c);
  MergeOrderIntoAccount(&state, OrderRecord{});
  ASSERT_EQ(state.account.orders.size(), 3u);
  EXPECT_EQ(state.account.orders[0].out_trade_no, "C");
  EXPECT_EQ(state.account.orders[2].status, "paid");
}

TEST(QrImageText, LenientBase64) {
  // "PNG!" in Base64 is UE5HIQ==.
  EXPECT_EQ(DecodeLenientBase64(L"UE5HIQ=="), "PNG!");
  EXPECT_EQ(DecodeLenientBase64(L"data:image/png;base64,UE5H\r\nIQ=="), "PNG!");
  EXPECT_EQ(DecodeLenientBase64(L"UE5H IQ=ignored"), "PNG!");
  EXPECT_EQ(DecodeLenientBase64(L""), "");
  EXPECT_EQ(DecodeLenientBase64(L"!!!"), "");
  EXPECT_EQ(DecodeLenientBase64(L"Q"), "");  // six bits make no byte
}

}  // namespace
}  // namespace velmora::app
