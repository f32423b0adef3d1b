/*
 * Drives the sign-in, password and refresh calls against a local service and checks the requests
 * it recorded, the shared state_ and the error texts. A successful sign-in stores the token and
 * then runs the refresh, so that one call also fills the account lists, the revision and the
 * primary device. Fail plants a fixed reply for a path, which stays in force until it is replaced
 * or ClearAll runs, so the order of planting and clearing decides which step of a call fails.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/service_calls/account_refresh.h"
#include "app/service_calls/auth_calls.h"
#include "tests/service_calls/service_test_support.h"
#include "tests/support/file_contents.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::ReadFileBytes;
using testing::ServiceCallTest;

TEST_F(ServiceCallTest, PasswordSignInFillsTheStateAndSavesThePreferences) {
  // A token from an earlier session is planted so that the missing Authorization header below
  // shows the login request does not carry it along.
  state_->runtime->session_token = "older-token";
  const std::string base = state_->prefs.api_base_url;
  // The .invalid domain never resolves, so the sign-in can succeed only through the base argument,
  // which must then replace this stored value.
  state_->prefs.api_base_url = "http://elsewhere.invalid";
  bool password_set = false;
  std::wstring error;
  ASSERT_TRUE(LoginWithPassword(state_.get(), base, testing::kPhone, testing::kPassword, &password_set, &error))
      << error;

  auto login = Seen("/auth/login/password");
  ASSERT_EQ(login.size(), 1u);
  // The comparison is on exact bytes: nlohmann::json sorts object keys by default, hence password
  // before phone.
  EXPECT_EQ(login[0].body, R"({"password":"secret","phone":"13800000000"})");
  EXPECT_FALSE(login[0].Header("Authorization").has_value());
  EXPECT_EQ(login[0].Header("Content-Type"), "application/json; charset=utf-8");

  EXPECT_TRUE(password_set);
  // rfind with position 0 can match only at the start, which makes this a prefix test; the rest of
  // the token varies.
  EXPECT_EQ(state_->runtime->session_token.rfind("tok-", 0), 0u);
  EXPECT_EQ(state_->prefs.api_base_url, base);
  EXPECT_EQ(state_->prefs.phone, testing::kPhone);
  const ShellAccountData& account = state_->account;
  EXPECT_EQ(account.devices.size(), 3u);
  EXPECT_EQ(account.group_names, (std::vector<std::wstring>{L"默认分组", L"工作"}));
  EXPECT_EQ(account.leases.size(), 2u);
  EXPECT_EQ(account.transfer_records.size(), 1u);
  ASSERT_EQ(account.notices.size(), 2u);
  EXPECT_EQ(account.notices[1].title, L"仅标题");
  EXPECT_TRUE(account.notices[1].content.empty());
  EXPECT_EQ(account.packages.size(), 1u);
  ASSERT_EQ(account.orders.size(), 1u);
  EXPECT_DOUBLE_EQ(account.orders[0].amount_yuan, 12.5);
  EXPECT_EQ(account.revision, 1);
  // primary_index is a position in the device list while last_device_id is a device id: position 0
  // holds id 1.
  EXPECT_EQ(state_->primary_index, 0);
  EXPECT_EQ(state_->prefs.last_device_id, 1);
  const std::string saved = ReadFileBytes(state_->prefs_path);
  EXPECT_NE(saved.find(testing::kPhone), std::string::npos);
  EXPECT_EQ(saved.find(state_->runtime->session_token), std::string::npos);
}

TEST_F(ServiceCallTest, SignInFailures) {
  const std::string base = state_->prefs.api_base_url;
  state_->runtime->session_token.clear();
  std::wstring error;
  EXPECT_FALSE(LoginWithPassword(state_.get(), base, testing::kPhone, "wrong", nullptr, &error));
  EXPECT_EQ(error, L"手机号或密码错误");
  EXPECT_FALSE(LoginWithPassword(nullptr, base, testing::kPhone, testing::kPassword, nullptr, &error));
  EXPECT_EQ(error, L"内部状态不可用。");

  struct Case {
    const char* reply;
    std::wstring text;
  };
  const Case cases[] = {
      {R"({"token":5})", L"登录返回格式异常。"},
      {R"([{"token":"t"}])", L"登录返回格式异常。"},
      // An empty token passes the shape check; the refresh then refuses it.
      {R"({"token":""})", L"当前未登录。"},
  };
  for (const Case& c : cases) {
    // Each reply has status 200, so the failure must come from reading the body and not from the
    // HTTP status.
    Fail("/auth/login/password", 200, c.reply);
    EXPECT_FALSE(LoginWithPassword(state_.get(), base, testing::kPhone, testing::kPassword, nullptr, &error));
    EXPECT_EQ(error, c.text) << c.reply;
    EXPECT_TRUE(state_->runtime->session_token.empty());
  }
  // Revision 0 and no preferences file show that none of the failed attempts got as far as
  // publishing lists or saving.
  EXPECT_EQ(state_->account.revision, 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(state_->prefs_path)));
}

TEST_F(ServiceCallTest, SmsCodeSignInAndPasswordCalls) {
  const std::string base = state_->prefs.api_base_url;
  state_->prefs.api_base_url.clear();
  std::wstring error;
  // The reply is not JSON, yet sending must succeed: a 2xx status is enough for this call.
  Fail("/auth/sms/send", 200, "<html>sent</html>");
  ASSERT_TRUE(SendSmsCode(state_.get(), base, "13700000000", &error)) << error;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(state_->prefs_path)));
  // Without this the planted reply would outlive the step it was meant for.
  service().faults().ClearAll();
  EXPECT_EQ(state_->prefs.phone, "13700000000");
  EXPECT_EQ(Seen("/auth/sms/send")[0].body, R"({"phone":"13700000000"})");

  // An unknown phone signs up without a password.
  bool password_set = true;
  ASSERT_TRUE(LoginWithSmsCode(state_.get(), base, "13700000000", "000000", &password_set, &error)) << error;
  EXPECT_FALSE(password_set);
  EXPECT_FALSE(state_->runtime->password_set);
  EXPECT_TRUE(state_->account.devices.empty());
  EXPECT_EQ(state_->account.group_names, std::vector<std::wstring>{L"默认分组"});

  EXPECT_FALSE(SetInitialPassword(state_.get(), "", &error));
  EXPECT_EQ(error, L"请输入密码。");
  // The order matters from here on: this password is the current one that the later change has to
  // quote.
  ASSERT_TRUE(SetInitialPassword(state_.get(), "brand-new", &error)) << error;
  EXPECT_FALSE(ChangePassword(state_.get(), L"wrong", L"newer-one", &error));
  EXPECT_EQ(error, L"当前密码错误");
  ASSERT_TRUE(ChangePassword(state_.get(), L"brand-new", L"更新的密码", &error)) << error;
  EXPECT_TRUE(state_->runtime->password_set);
  // The refused change went to the same path, so back() is needed to pick the accepted one.
  EXPECT_EQ(Seen("/me/password").back().body, R"({"current_password":"brand-new","new_password":"更新的密码"})");

  EXPECT_FALSE(LoginWithSmsCode(state_.get(), base, testing::kPhone, "999999", nullptr, &error));
  EXPECT_EQ(error, L"验证码错误或已过期");
}

TEST_F(ServiceCallTest, RefreshFailuresLeaveTheListsAsTheyWere) {
  std::wstring error;
  // One good refresh first gives the failures something to damage: a device count to compare with
  // and revision 1.
  ASSERT_TRUE(RefreshDevicesAndLeases(state_.get(), &error)) << error;
  const auto devices_before = state_->account.devices.size();

  struct Case {
    const char* path;
    int status;
    const char* body;
    std::wstring text;
  };
  // A message in an error reply is passed on as it is, an empty error body falls back to a text
  // with the status code, and a 200 of the wrong shape gets the text of the list concerned.
  const Case cases[] = {
      {"/devices", 401, R"({"message":"登录已失效"})", L"登录已失效"},
      {"/devices", 200, R"({"items":[]})", L"设备列表返回格式异常。"},
      {"/devices", 200, "<html></html>", L"设备列表返回格式异常。"},
      {"/leases", 500, "", L"请求失败，状态码 500"},
      {"/leases", 200, "{}", L"租期列表返回格式异常。"},
  };
  for (const Case& c : cases) {
    // A /devices fault left over from an earlier case would mask the /leases ones, and old
    // requests would spoil the count of 1 below.
    service().faults().ClearAll();
    service().requests().Clear();
    Fail(c.path, c.status, c.body);
    EXPECT_FALSE(RefreshDevicesAndLeases(state_.get(), &error));
    EXPECT_EQ(error, c.text) << c.path << " " << c.body;
    EXPECT_EQ(state_->account.devices.size(), devices_before);
    EXPECT_EQ(state_->account.revision, 1);
    // The parallel requests ended before the call returned.
    EXPECT_EQ(Seen("/leases/transfer-records").size(), 1u);
  }

  state_->runtime->session_token.clear();
  service().requests().Clear();
  EXPECT_FALSE(RefreshDevicesAndLeases(state_.get(), &error));
  EXPECT_EQ(error, L"当前未登录。");
  // The missing token is noticed before anything is sent.
  EXPECT_EQ(service().requests().Count(), 0u);
}

TEST_F(ServiceCallTest, RefreshBestEffortListsAndMalformedItems) {
  json seed = testing::StandardSeed();
  // One malformed device and one malformed lease among good ones.
  seed["accounts"][0]["devices"].push_back(json{{"id", 4}, {"remark", nullptr}});
  // This device has no remark at all and is kept, whereas id 4 has a null remark and is dropped:
  // absent is allowed, null is malformed.
  seed["accounts"][0]["devices"].push_back(json{{"id", 5}, {"cloud_no", "A5"}});
  seed["accounts"][0]["leases"].push_back(json{{"id", 13}, {"end_at", nullptr}});
  Reseed(seed);
  Fail("/leases/transfer-records", 500, "boom");
  Fail("/notices", 200, "{}");
  Fail("/pay/orders", 403, "");
  state_->prefs.last_device_id = 2;
  state_->selected_ids = {5, 99};

  // Three secondary lists fail here in different ways, but the refresh still succeeds and must not
  // write their errors into the caller's string.
  std::wstring error = L"untouched";
  ASSERT_TRUE(RefreshDevicesAndLeases(state_.get(), &error));
  EXPECT_EQ(error, L"untouched");
  std::vector<std::int64_t> ids;
  for (const DeviceRecord& device : state_->account.devices) ids.push_back(device.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 5}));
  EXPECT_EQ(state_->account.leases.size(), 2u);
  EXPECT_TRUE(state_->account.transfer_records.empty());
  EXPECT_TRUE(state_->account.notices.empty());
  EXPECT_TRUE(state_->account.orders.empty());
  EXPECT_EQ(state_->account.packages.size(), 1u);
  // The remembered device stays primary; unlisted selections are dropped.
  EXPECT_EQ(state_->primary_index, 1);
  EXPECT_EQ(state_->prefs.last_device_id, 2);
  EXPECT_EQ(state_->selected_ids, (std::unordered_set<std::int64_t>{5}));

  // A remembered device that is gone falls back to the first selected one.
  state_->prefs.last_device_id = 42;
  ASSERT_TRUE(RefreshDevicesAndLeases(state_.get(), &error));
  // The list is 1, 2, 3, 5, and 5 is the one selection left, so the primary moves to position 3
  // and the remembered id becomes 5.
  EXPECT_EQ(state_->primary_index, 3);
  EXPECT_EQ(state_->prefs.last_device_id, 5);
  EXPECT_EQ(state_->account.revision, 2);
}

TEST_F(ServiceCallTest, SlowDeviceListAndMalformedTransferItems) {
  local_service::Fault slow;
  // The device list now arrives well after the undelayed replies, so the refresh has to wait for
  // it before it can succeed.
  slow.delay_ms = 200;
  service().faults().Set("/devices", slow);
  std::wstring error;
  ASSERT_TRUE(RefreshDevicesAndLeases(state_.get(), &error)) << error;
  Fail("/leases/transfer-records", 200, "[1, \"x\", null, {\"id\": 9, \"mode\": 5}, {\"id\": 8}]");
  ASSERT_TRUE(RefreshDevicesAndLeases(state_.get(), &error)) << error;
  // Of the five items three are not objects and id 9 has a number as its mode, which leaves id 8.
  ASSERT_EQ(state_->account.transfer_records.size(), 1u);
  EXPECT_EQ(state_->account.transfer_records[0].id, 8);
}

}  // namespace
}  // namespace velmora
