#include "service/account_records.h"

#include <nlohmann/json.hpp>

#include "base/decimal_number.h"
#include "base/json_reading.h"
#include "base/text_conversion.h"

namespace velmora {
namespace {

using nlohmann::json;

std::string Text(const json& item, const char* key) { return item.value(key, std::string()); }

std::wstring WideText(const json& item, const char* key) {
  return app::Utf8ToWide(item.value(key, std::string()));
}

std::int64_t Integer(const json& item, const char* key) { return app::MemberInt64(item, key); }

bool Flag(const json& item, const char* key, bool fallback = false) { return item.value(key, fallback); }

void FillPackage(const json& item, PackageRecord* package) {
  package->id = Integer(item, "id");
  package->name = Text(item, "name");
  package->remark = Text(item, "remark");
  package->product_desc = Text(item, "product_desc");
  package->image_url = Text(item, "image_url");
  package->enabled = Flag(item, "enabled", true);
  const auto count = item.find("available_count");
  if (count != item.end() && count->is_boolean()) {
    package->available_count = count->get<bool>() ? 1 : 0;
  } else {
    package->available_count = app::MemberInt32(item, "available_count");
  }
  auto plans = item.find("enabled_plans");
  if (plans != item.end() && plans->is_array()) {
    for (const json& plan : *plans) {
      if (plan.is_string()) package->enabled_plans.push_back(plan.get<std::string>());
    }
  }
  auto prices = item.find("prices");
  if (prices != item.end() && prices->is_object()) {
    package->price_hour = prices->value("hour", 0.0);
    package->price_day = prices->value("day", 0.0);
    package->price_week = prices->value("week", 0.0);
    package->price_month = prices->value("month", 0.0);
    package->price_year = prices->value("year", 0.0);
  }
}

}  // namespace

double ParseAmountYuan(const json& amount, std::int64_t amount_cent) {
  const double from_cent = static_cast<double>(amount_cent) / 100.0;
  const auto yuan = amount.find("yuan");
  if (yuan == amount.end()) return from_cent;
  if (yuan->is_number()) return yuan->get<double>();
  if (yuan->is_string()) return app::ParseLeadingDecimal(yuan->get_ref<const std::string&>()).value_or(from_cent);
  return 0;
}

DeviceRecord ParseDeviceRecord(const json& item) {
  DeviceRecord device;
  device.id = Integer(item, "id");
  device.cloud_no = Text(item, "cloud_no");
  device.group_name = Text(item, "group_name");
  device.remark = Text(item, "remark");
  device.edge_id = Text(item, "edge_id");
  device.created_at = Text(item, "created_at");
  device.has_adb_commands = Flag(item, "has_adb_commands");
  return device;
}

PackageRecord ParsePackageRecord(const json& item) {
  PackageRecord package;
  FillPackage(item, &package);
  return package;
}

LeaseRecord ParseLeaseRecord(const json& item) {
  LeaseRecord lease;
  lease.id = Integer(item, "id");
  lease.plan = Text(item, "plan");
  lease.start_at = Text(item, "start_at");
  lease.end_at = Text(item, "end_at");
  auto ended = item.find("ended_at");
  if (ended != item.end() && ended->is_string()) lease.ended_at = ended->get<std::string>();
  auto device = item.find("device");
  if (device != item.end() && device->is_object()) {
    lease.device_id = Integer(*device, "id");
    lease.device_cloud_no = Text(*device, "cloud_no");
    lease.device_group_name = Text(*device, "group_name");
    lease.device_remark = Text(*device, "remark");
  }
  auto package = item.find("package");
  if (package != item.end() && package->is_object()) {
    lease.has_package = true;
    FillPackage(*package, &lease.package);
  }
  return lease;
}

TransferRecord ParseTransferRecord(const json& item) {
  TransferRecord record;
  record.id = Integer(item, "id");
  record.mode = Text(item, "mode");
  record.direction = Text(item, "direction");
  record.device_id = Integer(item, "device_id");
  record.lease_id = Integer(item, "lease_id");
  record.source_lease_id = Integer(item, "source_lease_id");
  record.source_phone = Text(item, "source_phone");
  record.target_phone = Text(item, "target_phone");
  record.device_cloud_no = Text(item, "device_cloud_no");
  record.device_label = WideText(item, "device_label");
  record.duration_seconds = Integer(item, "duration_seconds");
  record.start_at = Text(item, "start_at");
  record.end_at = Text(item, "end_at");
  record.created_at = Text(item, "created_at");
  record.authorize_via_code = Flag(item, "authorize_via_code");
  record.authorize_active = Flag(item, "authorize_active");
  record.can_stop = Flag(item, "can_stop");
  record.can_update = Flag(item, "can_update");
  return record;
}

OrderRecord ParseOrderRecord(const json& item) {
  OrderRecord order;
  order.id = Integer(item, "id");
  order.package_id = Integer(item, "package_id");
  order.package_name = WideText(item, "package_name");
  order.plan = Text(item, "plan");
  auto amount = item.find("amount");
  if (amount != item.end() && amount->is_object()) {
    order.amount_cent = Integer(*amount, "cent");
    order.amount_yuan = ParseAmountYuan(*amount, order.amount_cent);
  }
  order.out_trade_no = Text(item, "out_trade_no");
  order.pay_channel = Text(item, "pay_channel");
  order.pay_mode = Text(item, "pay_mode");
  order.status = Text(item, "status");
  auto lease_id = item.find("lease_id");
  if (lease_id != item.end() && !lease_id->is_null()) {
    order.lease_id = app::JsonToInt64(*lease_id);
  }
  order.created_at = Text(item, "created_at");
  order.paid_at = Text(item, "paid_at");
  order.closed_at = Text(item, "closed_at");
  order.updated_at = Text(item, "updated_at");
  return order;
}

CloudFileRecord ParseCloudFileRecord(const json& item) {
  CloudFileRecord file;
  file.id = Integer(item, "id");
  file.file_name = WideText(item, "file_name");
  file.file_size = Integer(item, "file_size");
  file.content_type = WideText(item, "content_type");
  file.sha256 = WideText(item, "sha256");
  file.created_at = WideText(item, "created_at");
  return file;
}

NoticeRecord ParseNoticeRecord(const json& item) {
  NoticeRecord notice;
  notice.title = WideText(item, "title");
  notice.content = WideText(item, "content");
  return notice;
}

}  // namespace velmora
