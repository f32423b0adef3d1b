#include "service/account_records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/scoped_locale.h"

namespace velmora {
namespace {

using nlohmann::json;

TEST(AccountRecords, EmptyObjectGivesDefaults) {
  DeviceRecord device = ParseDeviceRecord(json::object());
  EXPECT_EQ(device.id, 0);
  EXPECT_TRUE(device.cloud_no.empty());
  EXPECT_FALSE(device.has_adb_commands);
  PackageRecord package = ParsePackageRecord(json::object());
  EXPECT_TRUE(package.enabled);
  EXPECT_EQ(package.price_month, 0);
  LeaseRecord lease = ParseLeaseRecord(json::object());
  EXPECT_FALSE(lease.has_package);
  EXPECT_TRUE(lease.package.enabled);
  EXPECT_EQ(ParseOrderRecord(json::object()).amount_yuan, 0);
}

TEST(AccountRecords, LeaseToleratesOptionalMembersButNotWrongTypes) {
  LeaseRecord lease = ParseLeaseRecord(json::parse(
      R"({"id":4,"end_at":"2024-05-01","ended_at":null,"device":{"id":9,"cloud_no":"A1"},
          "package":{"id":3,"enabled_plans":["day",7,"week"],"prices":{"day":12.5}}})"));
  EXPECT_EQ(lease.id, 4);
  EXPECT_TRUE(lease.ended_at.empty());
  EXPECT_EQ(lease.device_id, 9);
  EXPECT_EQ(lease.device_cloud_no, "A1");
  ASSERT_TRUE(lease.has_package);
  EXPECT_EQ(lease.package.enabled_plans, (std::vector<std::string>{"day", "week"}));
  EXPECT_EQ(lease.package.price_day, 12.5);

  EXPECT_THROW(ParseLeaseRecord(json::parse(R"({"end_at":null})")), json::type_error);
  EXPECT_NO_THROW(ParsePackageRecord(json::parse(R"({"prices":"cheap"})")));
  EXPECT_THROW(ParsePackageRecord(json::parse(R"({"prices":{"day":"1"}})")), json::type_error);
}

TEST(AccountRecords, NumbersAreCutTowardZero) {
  EXPECT_EQ(ParseDeviceRecord(json::parse(R"({"id":12.9})")).id, 12);
  EXPECT_EQ(ParseDeviceRecord(json::parse(R"({"id":-12.9})")).id, -12);
  EXPECT_EQ(ParsePackageRecord(json::parse(R"({"available_count":true})")).available_count, 1);
  EXPECT_EQ(ParseCloudFileRecord(json::parse(R"({"file_size":2048.7})")).file_size, 2048);
}

// The service writes amounts with a decimal point; a German or French user's
// locale must not change what they read as, and no text may smuggle in a
// value that is not a finite number.
TEST(AccountRecords, OrderAmountTable) {
  struct Case {
    const char* amount;
    std::int64_t cent;
    double yuan;
  };
  const Case cases[] = {
      {R"({"cent":1250})", 1250, 12.5},
      {R"({"cent":1250,"yuan":"abc"})", 1250, 12.5},
      {R"({"cent":1250,"yuan":null})", 1250, 0},
      {R"({"cent":1,"yuan":"9.9"})", 1, 9.9},
      {R"({"cent":990,"yuan":" 9.90 元"})", 990, 9.9},
      {R"({"cent":990,"yuan":"9.90"})", 990, 9.9},
      {R"({"cent":990,"yuan":"nan"})", 990, 9.9},
      {R"({"cent":990,"yuan":"-inf"})", 990, 9.9},
      {R"({"cent":990,"yuan":"1e999"})", 990, 9.9},
      {R"({"cent":-500})", -500, -5},
      {R"({"cent":-500,"yuan":"-5.00"})", -500, -5},
      {R"({"yuan":12})", 0, 12},
      {R"(15)", 0, 0},
  };
  for (const char* locale : {"C", velmora::testing::kDecimalCommaLocale}) {
    velmora::testing::ScopedLocale scoped(locale);
    ASSERT_TRUE(scoped.ok()) << locale << " is not installed; scripts/install-deps generates it";
    for (const Case& c : cases) {
      OrderRecord order = ParseOrderRecord(json{{"amount", json::parse(c.amount)}});
      EXPECT_EQ(order.amount_cent, c.cent) << locale << ": " << c.amount;
      EXPECT_DOUBLE_EQ(order.amount_yuan, c.yuan) << locale << ": " << c.amount;
    }
  }
}

// A number an integer field cannot hold fails the item like a wrong type.
TEST(AccountRecords, IntegersOutOfRangeAreTypeErrors) {
  const char* items[] = {
      R"({"id":1e30})",
      R"({"id":-1e30})",
      R"({"id":18446744073709551615})",
      R"({"id":true})",
  };
  for (const char* item : items) {
    EXPECT_THROW(ParseDeviceRecord(json::parse(item)), json::type_error) << item;
    EXPECT_THROW(ParseCloudFileRecord(json::parse(item)), json::type_error) << item;
  }
  EXPECT_THROW(ParsePackageRecord(json::parse(R"({"available_count":2147483648})")), json::type_error);
  EXPECT_THROW(ParseLeaseRecord(json::parse(R"({"device":{"id":9.3e18}})")), json::type_error);
  EXPECT_THROW(ParseOrderRecord(json::parse(R"({"amount":{"cent":1e20}})")), json::type_error);
  EXPECT_THROW(ParseOrderRecord(json::parse(R"({"lease_id":-1e19})")), json::type_error);
  EXPECT_THROW(ParseTransferRecord(json::parse(R"({"duration_seconds":1e300})")), json::type_error);
  EXPECT_EQ(ParseDeviceRecord(json::parse(R"({"id":9223372036854775807})")).id, INT64_MAX);
}

TEST(AccountRecords, OrderLeaseIdNullIsZeroStringFails) {
  EXPECT_EQ(ParseOrderRecord(json::parse(R"({"lease_id":null})")).lease_id, 0);
  EXPECT_EQ(ParseOrderRecord(json::parse(R"({"lease_id":31})")).lease_id, 31);
  EXPECT_THROW(ParseOrderRecord(json::parse(R"({"lease_id":"31"})")), json::type_error);
}

TEST(AccountRecords, WideTextsAreConverted) {
  TransferRecord record = ParseTransferRecord(json::parse(R"({"device_label":"云手机A1","mode":"authorize"})"));
  EXPECT_EQ(record.device_label, L"云手机A1");
  EXPECT_EQ(record.mode, "authorize");
  CloudFileRecord file = ParseCloudFileRecord(json::parse(R"({"id":3,"file_name":"照片.png"})"));
  EXPECT_EQ(file.file_name, L"照片.png");
  EXPECT_THROW(ParseCloudFileRecord(json::parse(R"({"sha256":null})")), json::type_error);
}

}  // namespace
}  // namespace velmora
