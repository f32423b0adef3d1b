// Buying and renewing through the personal centre, and the payment dialog.
#include <QBuffer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>

#include "service/http_request.h"
#include "tests/shell/pages/pages_window_fixture.h"

namespace velmora::app::testing {
namespace {

using nlohmann::json;

// A 21 by 21 module picture, black and white like a QR code, as PNG Base64.
std::string QrPngBase64() {
  QImage image(21, 21, QImage::Format_RGB32);
  for (int y = 0; y < 21; ++y) {
    for (int x = 0; x < 21; ++x) image.setPixel(x, y, ((x / 3 + y / 3) % 2 == 0) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toBase64().toStdString();
}

// The QR square inside the dialog: its darkest and lightest pixel.
std::pair<int, int> QrSquareRange(QWidget* dialog) {
  const QImage shot = dialog->grab().toImage();
  const int left = (dialog->width() - 260) / 2 + 10;
  int darkest = 255;
  int lightest = 0;
  for (int y = 94 + 10; y < 94 + 250; y += 3) {
    for (int x = left; x < left + 240; x += 3) {
      const int grey = qGray(shot.pixel(x, y));
      darkest = std::min(darkest, grey);
      lightest = std::max(lightest, grey);
    }
  }
  return {darkest, lightest};
}

void CloseDialog(QWidget* dialog) { dialog->findChild<QPushButton*>(QStringLiteral("pay_close"))->click(); }

class ShopWindowTest : public PagesWindowTest {
 protected:
  void SetUp() override {
    StartService();
    OpenShell();
    ASSERT_TRUE(SignIn());
  }
  void SetPayReply(const json& reply) {
    service().state().With([&](json& data) { data["pay_reply"] = reply; });
  }
  void MarkOrder(const std::string& status) {
    const std::string number = service().state().With([](json& data) {
      return data["accounts"][0]["orders"].back()["out_trade_no"].get<std::string>();
    });
    HttpRequest request{"POST", service().BaseUrl() + "/test/pay/orders/status", {},
                        json{{"out_trade_no", number}, {"status", status}}.dump()};
    ASSERT_EQ(PerformHttpRequest(request).status_code, 200);
  }
};

TEST_F(ShopWindowTest, PurchaseOpensTheHttpsPaymentPage) {
  Script({ChooseMenuItem(0), ChooseMenuItem(1), PressBoxButton(L"确定"), PressBoxButton(L"是")});
  RunTile(0);
  ASSERT_TRUE(ScriptDone());
  ASSERT_GE(modals().size(), 4u);
  EXPECT_EQ(modals()[0].items, std::vector<std::wstring>{L"标准版 · ￥12.50 起"});
  EXPECT_EQ(modals()[0].ids, std::vector<unsigned>{0x7D00});
  EXPECT_EQ(modals()[1].items, (std::vector<std::wstring>{L"1天（￥12.50）", L"30天（￥299.00）"}));
  EXPECT_EQ(modals()[2].text, L"套餐：标准版 · ￥12.50 起\n租期：30天（￥299.00）\n\n确认创建购买订单？");
  EXPECT_EQ(modals()[2].title, L"VYK云手机 购买确认");
  EXPECT_EQ(modals()[3].buttons, (std::vector<std::wstring>{L"是", L"否"}));
  EXPECT_EQ(LastBody("/pay/alipay/create"),
            (json{{"client", "pc"}, {"lease_id", 0}, {"mode", "new"}, {"package_id", 7}, {"plan", "month"}}));
  ASSERT_EQ(opened_urls_.size(), 1u);
  EXPECT_EQ(opened_urls_[0].rfind("https://pay.invalid/order/T", 0), 0u);
  EXPECT_EQ(state().status_text, L"购买订单已创建。");
}

TEST_F(ShopWindowTest, ARenewalWhosePageIsNotAWebAddressOpensNothing) {
  SetPayReply({{"pay_url", "file:///etc/passwd"}, {"pay_qr_image", ""}, {"pay_qr_code", ""}});
  Script({ChooseMenuItem(1), ChooseMenuItem(0), PressBoxButton(L"确定"), PressBoxButton(L"确定")});
  RunTile(1);
  ASSERT_TRUE(ScriptDone());
  EXPECT_EQ(modals()[0].ids, (std::vector<unsigned>{0x7F00, 0x7F01, 0x7F02}));
  EXPECT_EQ(modals()[1].ids.front(), 0x7300u);
  EXPECT_EQ(LastBody("/pay/alipay/create"),
            (json{{"client", "pc"}, {"lease_id", 12}, {"mode", "renew"}, {"package_id", 7}, {"plan", "day"}}));
  EXPECT_EQ(BoxTexts().back(), L"支付信息缺失。");
  EXPECT_TRUE(opened_urls_.empty());
}

TEST_F(ShopWindowTest, APaidOrderStopsPollingAndRefreshesOnce) {
  SetPayReply({{"pay_qr_image", "data:image/png;base64," + QrPngBase64()}});
  std::size_t devices_at_paid = 0;
  std::size_t queries_at_paid = 0;
  QElapsedTimer since_paid;
  bool checked_picture = false;
  Script({ChooseMenuItem(0), ChooseMenuItem(0), PressBoxButton(L"确定"),
          WhenDialog(
              "VelmoraShellPayOrderDialog",
              [&](QWidget* dialog) {
                if (!checked_picture) {
                  const auto [darkest, lightest] = QrSquareRange(dialog);
                  EXPECT_LT(darkest, 40);
                  EXPECT_GT(lightest, 215);
                  checked_picture = true;
                  EXPECT_EQ(state().status_text, L"续费订单已创建，请扫码支付。");
                  MarkOrder("paid");
                  return false;
                }
                if (state().status_text != L"支付成功") return false;
                if (!since_paid.isValid()) {
                  since_paid.start();
                  devices_at_paid = Seen("/devices").size();
                  queries_at_paid = Seen("/pay/orders/status").size();
                }
                return since_paid.elapsed() > 5000;
              },
              CloseDialog)});
  RunTile(1);
  ASSERT_TRUE(ScriptDone());
  EXPECT_TRUE(checked_picture);
  // The refresh after payment ran once, and no query followed.
  EXPECT_EQ(Seen("/devices").size(), devices_at_paid);
  EXPECT_EQ(Seen("/pay/orders/status").size(), queries_at_paid);
  EXPECT_EQ(state().account.orders.front().status, "paid");
  EXPECT_EQ(state().account.leases.size(), 3u);
}

TEST_F(ShopWindowTest, GarbageQrShowsTheFallbackAndASlowServiceLeavesTheShellRunning) {
  SetPayReply({{"pay_qr_image", "%%%not base64%%%"}, {"pay_qr_code", "qr"}});
  Fail("/pay/orders/status", 0, "", 4000);
  QElapsedTimer last_tick;
  qint64 longest_gap = 0;
  QElapsedTimer watching;
  Script({ChooseMenuItem(0), ChooseMenuItem(0), PressBoxButton(L"确定"),
          WhenDialog(
              "VelmoraShellPayOrderDialog",
              [&](QWidget* dialog) {
                if (!watching.isValid()) {
                  const auto [darkest, lightest] = QrSquareRange(dialog);
                  EXPECT_GT(darkest, 60);  // only the grey notice, no modules
                  EXPECT_GT(lightest, 215);
                  watching.start();
                }
                // Ticks keep coming while a status query waits 4 s.
                if (last_tick.isValid()) longest_gap = std::max(longest_gap, last_tick.elapsed());
                last_tick.restart();
                return watching.elapsed() > 6000;
              },
              CloseDialog)});
  RunTile(1);
  ASSERT_TRUE(ScriptDone());
  EXPECT_FALSE(Seen("/pay/orders/status").empty());
  EXPECT_LT(longest_gap, 1000);
}

}  // namespace
}  // namespace velmora::app::testing
