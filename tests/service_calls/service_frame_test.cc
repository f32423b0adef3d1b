#include <gtest/gtest.h>

#include "base/normalization.h"
#include "app/service_calls/account_list_calls.h"
#include "app/service_calls/auth_calls.h"
#include "app/service_calls/group_calls.h"
#include "app/service_calls/lending_calls.h"
#include "app/service_calls/service_call.h"
#include "tests/service_calls/service_test_support.h"
#include "tests/support/scoped_locale.h"

namespace velmora {
namespace {

using testing::ServiceCallTest;

TEST(ServiceFrame, JoinApiUrlTable) {
  struct Case {
    const char* base;
    const char* path;
    const char* url;
  };
  const Case cases[] = {
      {"  api.example.test/ ", "/devices", "https://api.example.test/devices"},
      {"  api.example.test/ ", "devices", "https://api.example.test/devices"},
      {"http://127.0.0.1:8080//", "/leases?limit=400", "http://127.0.0.1:8080/leases?limit=400"},
      {"http://127.0.0.1:8080", "", "http://127.0.0.1:8080"},
      {"   ", "/devices", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinApiUrl(c.base, c.path), c.url) << c.base << " + " << c.path;
}

TEST(ServiceFrame, SmallHelpers) {
  EXPECT_EQ(app::TrimAsciiWhitespace(" \v\f a b \r\n"), "a b");
  EXPECT_EQ(UniquePositiveIds({5, 3, 5, -1, 0, 7}), (std::vector<std::int64_t>{5, 3, 7}));
  EXPECT_TRUE(UniquePositiveIds({0, -3}).empty());
}

// One set of blanks under every locale: the C library's classification would
// trim U+3000 under a UTF-8 locale and not under "C".
TEST(ServiceFrame, TrimWideIgnoresTheLocale) {
  struct Case {
    std::wstring text;
    std::wstring trimmed;
  };
  const Case cases[] = {
      {L" \t 工作 组\n", L"工作 组"},
      {L" \r\n\v\f", L""},
      {L"\u3000工作组\u3000", L"工作组"},
      {L"\u00A0\u2002组\u2009\u200A\u202F\u205F\u0085\u1680\u2028\u2029", L"组"},
      {L"组\u3000一", L"组\u3000一"},
      {L"\u200B组\uFEFF", L"\u200B组\uFEFF"},  // zero-width characters are no blanks
  };
  for (const char* locale : {"C", "C.UTF-8", velmora::testing::kDecimalCommaLocale}) {
    velmora::testing::ScopedLocale scoped(locale);
    ASSERT_TRUE(scoped.ok()) << locale << " is not installed; scripts/install-deps generates it";
    for (const Case& c : cases) EXPECT_EQ(TrimWide(c.text), c.trimmed) << locale;
  }
}

// The error text of an unsuccessful reply, as a table over real replies.
TEST_F(ServiceCallTest, ErrorTextRules) {
  struct Case {
    int status;
    std::string body;
    std::wstring text;
  };
  const Case cases[] = {
      {401, R"({"message":"登录已过期","error":"x"})", L"登录已过期"},
      {400, R"({"message":"","error":"bad_input"})", L"bad_input"},
      {400, R"({"error":{"code":3},"detail":"明细"})", L"明细"},
      {500, "  服务繁忙\r\n", L"服务繁忙"},
      {500, "", L"请求失败，状态码 500"},
      {503, "   \n", L""},
      {400, R"( ["a"] )", LR"(["a"])"},
      {400, "{not json", L"{not json"},
      {404, R"({"code":404})", LR"({"code":404})"},
      {302, "moved", L"moved"},
  };
  for (const Case& c : cases) {
    Fail("/customer-service", c.status, c.body);
    std::wstring error = L"untouched";
    CustomerServiceConfig config;
    EXPECT_FALSE(GetCustomerServiceConfig(state_.get(), &config, &error));
    EXPECT_EQ(error, c.text) << c.status << " " << c.body;
  }
}

TEST_F(ServiceCallTest, ShapeTransportAndNullErrorRules) {
  std::wstring error;
  Fail("/customer-service", 200, "<html>ok</html>");
  EXPECT_FALSE(GetCustomerServiceConfig(state_.get(), nullptr, &error));
  EXPECT_EQ(error, L"客服配置返回格式异常。");
  EXPECT_FALSE(GetCustomerServiceConfig(state_.get(), nullptr, nullptr));

  Fail("/customer-service", 200, R"({"configured":"yes"})");
  CustomerServiceConfig config;
  EXPECT_FALSE(GetCustomerServiceConfig(state_.get(), &config, &error));
  EXPECT_NE(error.find(L"type must be boolean"), std::wstring::npos) << error;

  Fail("/customer-service", 200, R"({"configured":true,"qr_image_url":""})");
  config.configured = true;
  EXPECT_TRUE(GetCustomerServiceConfig(state_.get(), &config, &error));
  EXPECT_FALSE(config.configured);

  service().faults().ClearAll();
  EXPECT_TRUE(GetCustomerServiceConfig(state_.get(), &config, &error));
  EXPECT_TRUE(config.configured);
  EXPECT_EQ(config.qr_image_url, L"https://cs.invalid/qr.png");

  state_->prefs.api_base_url = "";
  EXPECT_FALSE(GetCustomerServiceConfig(state_.get(), &config, &error));
  EXPECT_EQ(error.rfind(L"curl_url_set failed with curl error ", 0), 0u) << error;

  const int port = service().port();
  service().Stop();
  state_->prefs.api_base_url = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_FALSE(GetCustomerServiceConfig(state_.get(), &config, &error));
  EXPECT_EQ(error.rfind(L"curl_easy_perform failed with curl error 7 (", 0), 0u) << error;
}

TEST_F(ServiceCallTest, SignedOutCallsSendNothing) {
  state_->runtime->session_token.clear();
  std::wstring error;
  std::vector<std::wstring> groups{L"stale"};
  EXPECT_FALSE(ListDeviceGroups(state_.get(), &groups, &error));
  EXPECT_EQ(error, L"当前未登录。");
  EXPECT_TRUE(groups.empty());
  error.clear();
  EXPECT_FALSE(CreateDeviceGroup(nullptr, L"组", &error));
  EXPECT_EQ(error, L"当前未登录。");
  EXPECT_EQ(service().requests().Count(), 0u);
}

TEST_F(ServiceCallTest, BodiesAreCompactSortedUnescapedUtf8WithTheStandardHeaders) {
  std::wstring error;
  int moved = -1;
  ASSERT_TRUE(MoveDevicesToGroup(state_.get(), {2, 2, 1, 0}, L"  工作  ", &moved, &error)) << error;
  auto seen = Seen("/device-groups/move");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, R"({"device_ids":[2,1],"target_group":"工作"})");
  EXPECT_EQ(seen[0].Header("Accept"), "application/json");
  EXPECT_EQ(seen[0].Header("Authorization"), std::string("Bearer ") + testing::kToken);
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(moved, 2);

  // Text the serialiser rejects ends the call before anything is sent.
  EXPECT_FALSE(UpdateLeaseAuthorization(state_.get(), 21, "\xff", L"p", L"x", &error));
  EXPECT_NE(error.find(L"invalid UTF-8"), std::wstring::npos) << error;
  EXPECT_TRUE(Seen("/leases/authorize/update").empty());
}

}  // namespace
}  // namespace velmora
