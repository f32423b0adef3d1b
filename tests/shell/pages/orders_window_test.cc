// The personal centre's order list against the local service: its rows,
// the details of a settled order, the status query of an open one; and
// orders whose payment page the desktop could not open.
#include <QMessageBox>

#include "service/http_request.h"

#include "tests/shell/pages/pages_window_fixture.h"

namespace velmora::app::testing {
namespace {

using nlohmann::json;

constexpr unsigned kOrdersTile = 5;
constexpr unsigned kBuyTile = 0;
constexpr unsigned kRenewTile = 1;
// An order number with every character a query string would misread.
constexpr char kOddNumber[] = "T&901#+%";

json OrdersSeed() {
  json seed = PagesSeed();
  seed["accounts"][0]["orders"] = {
      {{"id", 901}, {"package_id", 7}, {"package_name", "标准版"}, {"plan", "month"},
       {"amount", {{"cent", 29900}, {"yuan", 299}}}, {"out_trade_no", kOddNumber}, {"status", "pending"},
       {"mode", "renew"}, {"lease_id", 11}, {"created_at", "2026-01-02 03:04:05"}, {"paid_at", ""},
       {"closed_at", ""}},
      {{"id", 902}, {"package_id", 7}, {"package_name", ""}, {"plan", "day"},
       {"amount", {{"cent", 1250}, {"yuan", 12.5}}}, {"out_trade_no", "T902"}, {"status", "closed"},
       {"mode", "new"}, {"created_at", "2026-01-01 00:00:00"}, {"paid_at", ""},
       {"closed_at", "2026-01-01 02:00:00"}}};
  return seed;
}

class OrdersWindowTest : public PagesWindowTest {
 protected:
  void SetUp() override {
    StartService(OrdersSeed());
    OpenShell();
    ASSERT_TRUE(SignIn());
  }
  std::vector<std::wstring> OrderRows() {
    Script({DismissMenu()});
    RunTile(kOrdersTile);
    EXPECT_TRUE(ScriptDone());
    return modals().empty() ? std::vector<std::wstring>{} : modals().back().items;
  }
};

TEST_F(OrdersWindowTest, RowsDetailsAndTheStatusQuery) {
  // A closed order shows its details only.
  Script({ChooseMenuItem(1), PressBoxButton(L"确定")});
  RunTile(kOrdersTile);
  ASSERT_TRUE(ScriptDone());
  ASSERT_EQ(modals().size(), 2u);
  EXPECT_EQ(modals()[0].items, (std::vector<std::wstring>{L"标准版 · 待支付 · ￥299.00", L"支付订单 · 已关闭 · ￥12.50"}));
  EXPECT_EQ(modals()[0].ids, (std::vector<unsigned>{0x8000, 0x8001}));
  EXPECT_EQ(modals()[1].title, L"VYK云手机 订单");
  EXPECT_EQ(modals()[1].text, L"支付订单 · 1天\n订单号：T902\n金额：￥12.50\n状态：已关闭\n创建时间：2026-01-01 00:00:00"
                              L"\n关闭时间：2026-01-01 02:00:00");
  EXPECT_TRUE(Seen("/pay/orders/status").empty());

  // The open order is paid meanwhile; asking for its status shows it.
  const std::string paid = json{{"out_trade_no", kOddNumber}, {"status", "paid"}, {"paid_at", "2026-01-02 03:10:00"}}.dump();
  ASSERT_EQ(PerformHttpRequest({"POST", service().BaseUrl() + "/test/pay/orders/status", {}, paid}).status_code, 200);
  const std::size_t refreshes = Seen("/devices").size();
  Script({ChooseMenuItem(0), PressBoxButton(L"是"), PressBoxButton(L"确定")});
  RunTile(kOrdersTile);
  ASSERT_TRUE(ScriptDone());
  ASSERT_EQ(modals().size(), 5u);
  const std::wstring open_details =
      L"标准版 · 30天\n订单号：T&901#+%\n金额：￥299.00\n状态：待支付\n创建时间：2026-01-02 03:04:05";
  EXPECT_EQ(modals()[3].text, open_details + L"\n\n是否查询最新订单状态？");
  EXPECT_EQ(modals()[3].buttons, (std::vector<std::wstring>{L"是", L"否"}));
  EXPECT_EQ(modals()[4].text, L"标准版 · 30天\n订单号：T&901#+%\n金额：￥299.00\n状态：已支付\n创建时间：2026-01-02 03:04:05"
                              L"\n支付时间：2026-01-02 03:10:00");
  // The number reaches the service whole, and the account is refreshed.
  const auto queries = Seen("/pay/orders/status");
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].target, "/pay/orders/status?out_trade_no=T%26901%23%2B%25");
  EXPECT_GT(Seen("/devices").size(), refreshes);
  EXPECT_EQ(OrderRows().front(), L"标准版 · 已支付 · ￥299.00") << "the refresh reloaded the list";
}

TEST_F(OrdersWindowTest, APaymentPageTheDesktopCannotOpenIsSaidAndItsOrderListed) {
  refuse_urls_ = true;
  Script({ChooseMenuItem(0), ChooseMenuItem(1), PressBoxButton(L"确定"), PressBoxButton(L"是"),
          PressBoxButton(L"确定")});
  RunTile(kBuyTile);
  ASSERT_TRUE(ScriptDone());
  ASSERT_EQ(modals().size(), 5u);
  EXPECT_EQ(modals()[4].title, L"VYK云手机 支付");
  EXPECT_EQ(modals()[4].text, L"支付信息缺失。");
  EXPECT_EQ(modals()[4].icon, QMessageBox::Warning);
  EXPECT_TRUE(opened_urls_.empty());
  EXPECT_EQ(state().status_text, L"购买订单已创建。");
  std::vector<std::wstring> rows = OrderRows();
  ASSERT_EQ(rows.size(), 3u) << "the new order is listed although the cached list was not reloaded";
  EXPECT_EQ(rows.front(), L"标准版 · 待支付 · ￥299.00");

  // A renewal whose order has only a payment page.
  service().state().With([](json& data) { data["pay_reply"] = {{"pay_qr_image", ""}, {"pay_qr_code", ""}}; });
  const std::size_t seen = modals().size();
  Script({ChooseMenuItem(1), ChooseMenuItem(0), PressBoxButton(L"确定"), PressBoxButton(L"确定")});
  RunTile(kRenewTile);
  ASSERT_TRUE(ScriptDone());
  ASSERT_EQ(modals().size(), seen + 4);
  EXPECT_EQ(modals().back().title, L"VYK云手机 支付");
  EXPECT_EQ(modals().back().text, L"支付信息缺失。");
  EXPECT_TRUE(opened_urls_.empty());
  rows = OrderRows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows.front(), L"标准版 · 待支付 · ￥12.50");

  // With a desktop that opens pages, the same order goes to the browser.
  refuse_urls_ = false;
  Script({ChooseMenuItem(1), ChooseMenuItem(0), PressBoxButton(L"确定")});
  RunTile(kRenewTile);
  ASSERT_TRUE(ScriptDone());
  ASSERT_EQ(opened_urls_.size(), 1u);
  EXPECT_EQ(state().status_text, L"续费订单已创建，已在浏览器打开支付页面。");
}

}  // namespace
}  // namespace velmora::app::testing
