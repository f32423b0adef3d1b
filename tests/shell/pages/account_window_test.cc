// The personal centre's tiles, the group menu, vouchers and codes, lending
// and its records, the password and the network choice, in the real shell.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>

#include "base/text_conversion.h"
#include "app/shell/logic/shell_texts.h"
#include "app/shell/shell_view.h"
#include "app/service_calls/account_refresh.h"
#include "app/service_calls/lease_functions.h"
#include "tests/shell/pages/pages_window_fixture.h"
#include "tests/support/file_contents.h"

namespace velmora::app::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class AccountWindowTest : public PagesWindowTest {
 protected:
  void SetUp() override {
    StartService();
    OpenShell();
    ASSERT_TRUE(SignIn());
  }
  std::size_t RequestCount() { return service().requests().Count(); }
  void ShowGroupMenuOfDevicePage() {
    SetActivePage(window(), &state(), 0, [](QWidget* w, ShellState* s) { SyncShellControls(w, s); });
    state().device_list_tab = kGroupsTab;
    LayoutShellWindow(window(), &state());
    window()->page_actions().ShowGroupMenu(*window(), state());
  }
};

TEST_F(AccountWindowTest, NoticeTilesCallNoServiceAndUnknownTilesDoNothing) {
  const std::size_t before = RequestCount();
  RunTile(8);
  RunTile(9);
  window()->page_actions().RunAccountAction(*window(), state(), 12);
  ASSERT_EQ(modals().size(), 2u);
  EXPECT_EQ(modals()[0].text, L"实名认证入口当前后端/PC Web 仍为开发中。");
  EXPECT_EQ(modals()[0].title, L"VYK云手机 实名认证");
  EXPECT_EQ(modals()[1].title, L"VYK云手机 邮箱绑定");
  EXPECT_EQ(modals()[1].buttons, std::vector<std::wstring>{L"确定"});
  EXPECT_EQ(RequestCount(), before);
}

TEST_F(AccountWindowTest, GroupsAddMoveAndDelete) {
  Script({ChooseMenuItem(0), TypeInPrompt(L"  新组  ")});
  ShowGroupMenuOfDevicePage();
  ASSERT_TRUE(ScriptDone());
  EXPECT_EQ(modals()[0].ids, (std::vector<unsigned>{0x7601, 0x7602, 0x7603}));
  EXPECT_EQ(modals()[0].enabled, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(LastBody("/device-groups"), (json{{"group_name", "新组"}}));
  EXPECT_TRUE(Seen("/device-groups/move").empty());
  EXPECT_EQ(state().status_text, L"分组已添加。");
  EXPECT_EQ(state().device_filter.group_filter, L"新组");

  state().selected_ids = {1, 2};
  Script({ChooseMenuItem(1), ChooseMenuItem(L"新组")});
  ShowGroupMenuOfDevicePage();
  ASSERT_TRUE(ScriptDone());
  EXPECT_EQ(modals()[3].items, (std::vector<std::wstring>{L"默认分组", L"工作", L"新组"}));
  EXPECT_EQ(modals()[3].ids.front(), 0x7700u);
  EXPECT_EQ(LastBody("/device-groups/move"), (json{{"device_ids", {1, 2}}, {"target_group", "新组"}}));
  EXPECT_EQ(state().status_text, L"已移动 2 台到分组：新组");

  // Deleting the group shown moves its devices to the default group and
  // clears the filter.
  Script({ChooseMenuItem(2), ChooseMenuItem(L"新组"), ChooseMenuItem(L"默认分组"), PressBoxButton(L"确定")});
  ShowGroupMenuOfDevicePage();
  ASSERT_TRUE(ScriptDone());
  EXPECT_EQ(modals().back().text, L"删除分组：新组\n组内设备将移动到：默认分组\n\n确认删除？");
  EXPECT_EQ(LastBody("/device-groups/delete"), (json{{"group_name", "新组"}, {"move_to", "默认分组"}}));
  EXPECT_EQ(state().status_text, L"分组已删除，已移动 2 台设备。");
  EXPECT_EQ(state().device_filter.group_filter, L"");

  Fail("/devices", 500, R"({"message":"维护中"})");
  Script({ChooseMenuItem(0), TypeInPrompt(L"第三组")});
  ShowGroupMenuOfDevicePage();
  EXPECT_EQ(state().status_text, L"分组操作已提交，但刷新设备失败：维护中");
  EXPECT_EQ(BoxTexts().back(), L"分组操作已提交，但刷新设备失败：维护中");
}

TEST_F(AccountWindowTest, VouchersNewAndRenewAndAnAuthorisationCode) {
  Script({ChooseActivationPurpose(false), TypeInPrompt(L"  new-1 "), PressBoxButton(L"确定"), PressBoxButton(L"确定")});
  RunTile(2);
  ASSERT_TRUE(ScriptDone());
  EXPECT_EQ(LastBody("/activation-codes/check"), (json{{"code", "NEW-1"}, {"mode", "new"}}));
  EXPECT_EQ(LastBody("/activation-codes/redeem"), (json{{"code", "NEW-1"}, {"mode", "new"}}));
  EXPECT_EQ(modals()[2].text, L"用途：新开设备\n套餐：标准版\n租期：30天\n\n确认兑换激活码？");
  EXPECT_EQ(modals()[3].text.rfind(L"激活码兑换成功。\n套餐：标准版\n租期：30天\n到期：", 0), 0u);
  EXPECT_EQ(state().status_text, L"激活码兑换成功。");
  EXPECT_EQ(state().account.devices.size(), 5u);

  Script({ChooseActivationPurpose(true), TypeInPrompt(L"ren-1"), ChooseMenuItem(1), PressBoxButton(L"确定"),
          PressBoxButton(L"确定")});
  RunTile(2);
  ASSERT_TRUE(ScriptDone());
  const SeenModal& devices = modals()[6];
  EXPECT_EQ(devices.ids[0], 0x7500u);
  EXPECT_EQ(LastBody("/activation-codes/redeem")["device_id"], 2);
  EXPECT_EQ(LastBody("/activation-codes/redeem")["mode"], "renew");

  // A blank code is refused before any call.
  const std::size_t checks = Seen("/activation-codes/check").size();
  Script({ChooseActivationPurpose(false), TypeInPrompt(L"   ")});
  RunTile(2);
  EXPECT_EQ(BoxTexts().back(), L"请输入激活码。");
  EXPECT_EQ(Seen("/activation-codes/check").size(), checks);

  Fail("/devices", 500, R"({"message":"设备服务维护中"})");
  Script({TypeInPrompt(L" aq-1 "), PressBoxButton(L"确定"), PressBoxButton(L"确定")});
  RunTile(3);
  ASSERT_TRUE(ScriptDone());
  EXPECT_EQ(LastBody("/lease-auth-codes/redeem"), (json{{"code", "AQ-1"}}));
  EXPECT_EQ(state().status_text, L"兑换成功，但设备列表刷新失败。");
  EXPECT_EQ(modals()[modals().size() - 2].text.rfind(L"授权码兑换成功。\n设备：借来的\n到期：", 0), 0u);
  EXPECT_EQ(modals().back().title, L"VYK云手机 刷新设备");
  EXPECT_EQ(modals().back().text, L"设备服务维护中");
}

TEST_F(AccountWindowTest, LendingGenerateAuthorizeAndTransfer) {
  Script({ChooseMenuItem(0), ChooseMenuItem(0), ChooseMenuItem(0), TypeInPrompt(L" 13800000001 "),
          TypeInPrompt(L" pass-1234 "), PressBoxButton(L"是")});
  RunTile(4);
  ASSERT_TRUE(ScriptDone());
  EXPECT_EQ(modals()[0].ids, (std::vector<unsigned>{0x7800, 0x7801, 0x7802}));
  EXPECT_EQ(modals()[1].ids.front(), 0x7900u);
  EXPECT_EQ(modals()[2].items.front(), L"1小时");
  EXPECT_EQ(LastBody("/lease-auth-codes/generate"),
            (json{{"device_id", 1}, {"duration_seconds", 3600}, {"verify_password", "pass-1234"},
                  {"verify_phone", "13800000001"}}));
  const std::wstring code = QGuiApplication::clipboard()->text().toStdWString();
  EXPECT_EQ(code.rfind(L"LA", 0), 0u);
  EXPECT_NE(modals().back().text.find(L"\n\n授权码：" + code + L"\n\n是否复制授权码？"), std::wstring::npos);
  EXPECT_EQ(state().status_text, L"授权码已复制。");

  Script({ChooseMenuItem(1), ChooseMenuItem(0), ChooseMenuItem(1), TypeInPrompt(L" 13900000000 "),
          TypeInPrompt(L"13800000001"), TypeInPrompt(L"pass-1234")});
  RunTile(4);
  ASSERT_TRUE(ScriptDone());
  EXPECT_EQ(LastBody("/leases/authorize"),
            (json{{"device_id", 1}, {"duration_seconds", 21600}, {"target_phone", "13900000000"},
                  {"verify_password", "pass-1234"}, {"verify_phone", "13800000001"}}));
  EXPECT_EQ(state().status_text, L"授权已提交。");
  ASSERT_EQ(state().account.transfer_records.size(), 1u);

  // The device now lent out is offered no more; transfer the next one.
  Script({ChooseMenuItem(2), ChooseMenuItem(0), TypeInPrompt(L"13900000000"), TypeInPrompt(L"13800000001"),
          TypeInPrompt(L"pass-1234")});
  RunTile(4);
  ASSERT_TRUE(ScriptDone());
  EXPECT_EQ(LastBody("/leases/transfer"), (json{{"device_id", 2}, {"target_phone", "13900000000"},
                                                {"verify_password", "pass-1234"}, {"verify_phone", "13800000001"}}));
  EXPECT_EQ(state().status_text, L"转移已提交。");

  // An empty verification is refused before any call.
  const std::size_t transfers = Seen("/leases/transfer").size();
  Script({ChooseMenuItem(2), ChooseMenuItem(0), TypeInPrompt(L"13900000000"), TypeInPrompt(L"   ")});
  RunTile(4);
  EXPECT_EQ(BoxTexts().back(), L"请输入验证手机号。");
  EXPECT_EQ(Seen("/leases/transfer").size(), transfers);
}

TEST_F(AccountWindowTest, LendingRecordsNewEndAndStop) {
  service().state().With([](json& data) {
    data["accounts"][0]["transfer_records"] = json::array(
        {{{"id", 501}, {"mode", "authorize"}, {"direction", "outgoing"}, {"device_id", 2}, {"lease_id", 90},
          {"source_lease_id", 12}, {"target_phone", "13900000000"}, {"device_label", "借出的"},
          {"device_cloud_no", "A2"}, {"authorize_active", true}, {"can_stop", true}, {"can_update", true}}});
  });
  std::wstring error;
  ASSERT_TRUE(RefreshDevicesAndLeases(&state(), &error));
  ASSERT_EQ(state().account.transfer_records.size(), 1u);

  Script({ChooseMenuItem(0), ChooseMenuItem(L"修改授权时间"), ChooseMenuItem(L"6小时"), TypeInPrompt(L"13800000001"),
          TypeInPrompt(L"pass-1234")});
  const auto requested = std::chrono::system_clock::now();
  RunTile(6);
  ASSERT_TRUE(ScriptDone());
  EXPECT_EQ(modals()[0].items, std::vector<std::wstring>{L"借出的（A2）  ·  授权（发出） · 授权中"});
  EXPECT_EQ(modals()[1].ids, (std::vector<unsigned>{0x7C00, 0x7C01, 0x7C02}));
  const json update = LastBody("/leases/authorize/update");
  EXPECT_EQ(update["record_id"], 501);
  const std::string end_at = update["end_at"];
  ASSERT_EQ(end_at.size(), 20u);
  EXPECT_EQ(end_at.back(), 'Z');
  const auto parsed = ParseServerTimestampMs(end_at);
  ASSERT_TRUE(parsed.has_value());
  const auto expected =
      std::chrono::duration_cast<std::chrono::milliseconds>(requested.time_since_epoch()).count() + 21'600'000;
  EXPECT_LE(std::llabs(*parsed - expected), 60'000);
  EXPECT_EQ(state().status_text, L"授权时间已修改。");

  Script({ChooseMenuItem(0), ChooseMenuItem(L"结束授权"), PressBoxButton(L"确定"), TypeInPrompt(L"13800000001"),
          TypeInPrompt(L"pass-1234")});
  RunTile(6);
  ASSERT_TRUE(ScriptDone());
  EXPECT_EQ(LastBody("/leases/authorize/stop"),
            (json{{"record_id", 501}, {"verify_password", "pass-1234"}, {"verify_phone", "13800000001"}}));
  EXPECT_EQ(state().status_text, L"授权已结束。");
}

TEST_F(AccountWindowTest, PasswordRulesComeBeforeAnyRequestAndNoPasswordIsLogged) {
  Script({TypeInPrompt(L"old-secret"), TypeInPrompt(L" 12345 "), TypeInPrompt(L"12345")});
  RunTile(7);
  EXPECT_EQ(BoxTexts().back(), L"请输入 6-64 位新密码。");
  Script({TypeInPrompt(L"old-secret"), TypeInPrompt(L"abcdef1"), TypeInPrompt(L"abcdef2")});
  RunTile(7);
  EXPECT_EQ(BoxTexts().back(), L"两次输入的新密码不一致。");
  EXPECT_TRUE(Seen("/me/password").empty());

  // Without a password only the new one is asked, and the current one
  // goes out empty.
  state().runtime->password_set = false;
  service().state().With([](json& data) { data["accounts"][0]["password_set"] = false; });
  Script({TypeInPrompt(L"  brand-new-7  "), TypeInPrompt(L"brand-new-7"), PressBoxButton(L"确定")});
  RunTile(7);
  ASSERT_TRUE(ScriptDone());
  EXPECT_EQ(LastBody("/me/password"), (json{{"current_password", ""}, {"new_password", "brand-new-7"}}));
  EXPECT_EQ(state().status_text, L"密码已更新。");
  EXPECT_TRUE(state().runtime->password_set);
  const std::string log = Log();
  for (const char* secret : {"brand-new-7", "old-secret", "pass-1234"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST_F(AccountWindowTest, NetworkChoiceRewritesBothFiles) {
  const fs::path probe = config_folder_ / "probe.local.json";
  const fs::path shell = config_folder_ / "shell.local.json";
  std::ofstream(probe) << json{{"api_base_url", "https://x"}, {"user_token", "t"}, {"device_id", 5},
                               {"transport_mode", "direct"}}.dump();
  Script({ChooseMenuItem(1)});
  RunTile(10);
  ASSERT_TRUE(ScriptDone());
  EXPECT_EQ(modals()[0].items, (std::vector<std::wstring>{L"✓ 不开启优化（直连）", L"强制开启优化（TURN 中继）"}));
  EXPECT_EQ(modals()[0].ids, (std::vector<unsigned>{0x8100, 0x8101}));
  EXPECT_EQ(json::parse(velmora::testing::ReadFileBytes(shell))["transport_mode"], "turn");
  EXPECT_EQ(json::parse(velmora::testing::ReadFileBytes(probe))["transport_mode"], "turn");
  struct stat info {};
  ASSERT_EQ(::stat(probe.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(state().status_text, L"网络优化已切换为：强制开启优化。刷新缩略图或重新打开控制窗口后生效。");

  // A probe file the stream configuration refuses stays as it is; a
  // missing one is not made.
  const std::string invalid = R"({"transport_mode": "turn", "device_id": 0})";
  std::ofstream(probe, std::ios::trunc) << invalid;
  Script({ChooseMenuItem(0)});
  RunTile(10);
  EXPECT_EQ(velmora::testing::ReadFileBytes(probe), invalid);
  EXPECT_EQ(json::parse(velmora::testing::ReadFileBytes(shell))["transport_mode"], "direct");
  fs::remove(probe);
  Script({ChooseMenuItem(1)});
  RunTile(10);
  EXPECT_FALSE(fs::exists(probe));
  EXPECT_EQ(json::parse(velmora::testing::ReadFileBytes(shell))["transport_mode"], "turn");
}

// The customer-service tile hands only web addresses to the desktop; any
// other address the service sends is shown in the not-opened box and
// nothing is opened.
TEST_F(AccountWindowTest, CustomerServiceOpensOnlyWebAddresses) {
  struct Case {
    const char* address;  // as the service sends it
    std::string opened;   // what the desktop is asked to open, empty for nothing
  };
  const Case cases[] = {
      {"https://cs.invalid/qr.png", "https://cs.invalid/qr.png"},
      {"/cs/qr.png", service().BaseUrl() + "/cs/qr.png"},
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"https://cs.invalid/a b.png", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    service().state().With([&c](json& data) {
      data["customer_service"] = {{"configured", true}, {"qr_image_url", c.address}};
    });
    opened_urls_.clear();
    const std::size_t modals_before = modals().size();
    RunTile(11);
    if (!c.opened.empty()) {
      EXPECT_EQ(opened_urls_, std::vector<std::string>{c.opened});
      EXPECT_EQ(state().status_text, L"已打开客服二维码。");
      EXPECT_EQ(modals().size(), modals_before) << "no box";
      continue;
    }
    EXPECT_TRUE(opened_urls_.empty());
    EXPECT_EQ(state().status_text, L"打开客服二维码失败。");
    if (modals().size() != modals_before + 1) {
      ADD_FAILURE() << "one box expected, " << modals().size() - modals_before << " seen";
      continue;
    }
    EXPECT_EQ(modals().back().kind, "box");
    EXPECT_EQ(modals().back().title, L"VYK云手机 客服");
    EXPECT_EQ(modals().back().text, L"无法打开二维码链接：\n" + Utf8ToWide(c.address));
    EXPECT_EQ(modals().back().icon, static_cast<int>(QMessageBox::Warning));
  }

  service().state().With([](json& data) { data["customer_service"] = {{"configured", false}, {"qr_image_url", ""}}; });
  opened_urls_.clear();
  RunTile(11);
  EXPECT_TRUE(opened_urls_.empty());
  EXPECT_EQ(state().status_text, L"客服二维码暂未配置。");
  EXPECT_EQ(modals().back().text, L"客服二维码暂未配置。");
  EXPECT_EQ(modals().back().icon, static_cast<int>(QMessageBox::Information));
}

TEST(WebAddresses, OnlyHttpAndHttpsWithAHostAreOpened) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"https://pay.example/o/1", true}, {L"HTTP://pay.example", true},   {L"https://user@h:8443/x", true},
      {L"file:///etc/passwd", false},     {L"http:///etc/passwd", false},  {L"https://", false},
      {L"javascript:alert(1)", false},    {L"https://h/a b", false},       {L"", false},
      {L"ftp://h/x", false},
  };
  for (const auto& [url, web] : cases) EXPECT_EQ(IsWebUrl(url), web) << std::wstring(url).size();
}

}  // namespace
}  // namespace velmora::app::testing
