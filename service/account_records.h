#pragma once
// The account lists a refresh fetches from the service, one plain record per
// list item of the REST API, and one parser per record. Narrow texts hold the
// UTF-8 bytes as received; wide texts are converted from them (an empty text
// when the bytes are not UTF-8). Timestamps stay the service's texts.
//
// A parser reads each key with a default: a missing key gives the default, a
// present key of another JSON type (null included) throws the JSON library's
// type error, except where a field says it is read only when well typed.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velmora {

struct DeviceRecord {
  std::int64_t id = 0;
  std::string cloud_no;
  std::string group_name;
  std::string remark;
  std::string edge_id;
  std::string created_at;
  bool has_adb_commands = false;
};

struct PackageRecord {
  std::int64_t id = 0;
  std::string name;
  std::string remark;
  std::string product_desc;
  std::string image_url;
  std::vector<std::string> enabled_plans;  // plan keys: hour, day, week, month, year
  bool enabled = true;
  std::int32_t available_count = 0;
  double price_hour = 0;
  double price_day = 0;
  double price_week = 0;
  double price_month = 0;
  double price_year = 0;
};

struct LeaseRecord {
  std::int64_t id = 0;
  std::string plan;
  std::string start_at;
  std::string end_at;
  std::string ended_at;  // non-empty (after trimming) when ended early
  std::int64_t device_id = 0;
  std::string device_cloud_no;
  std::string device_group_name;
  std::string device_remark;
  bool has_package = false;
  PackageRecord package;
};

// One lending ("authorize") or transfer record.
struct TransferRecord {
  std::int64_t id = 0;
  std::string mode;       // "authorize", ...
  std::string direction;  // "incoming", ...
  std::int64_t device_id = 0;
  std::int64_t lease_id = 0;
  std::int64_t source_lease_id = 0;
  std::string source_phone;
  std::string target_phone;
  std::string device_cloud_no;
  std::wstring device_label;
  std::int64_t duration_seconds = 0;
  std::string start_at;
  std::string end_at;
  std::string created_at;
  bool authorize_via_code = false;
  bool authorize_active = false;
  bool can_stop = false;
  bool can_update = false;
};

struct NoticeRecord {
  std::wstring title;
  std::wstring content;
};

struct OrderRecord {
  std::int64_t id = 0;
  std::int64_t package_id = 0;
  std::wstring package_name;
  std::string plan;
  std::int64_t amount_cent = 0;
  double amount_yuan = 0;
  std::string out_trade_no;
  std::string pay_channel;
  std::string pay_mode;
  std::string status;
  std::int64_t lease_id = 0;
  std::string created_at;
  std::string paid_at;
  std::string closed_at;
  std::string updated_at;
};

// One stored file of the cloud drive; unlike the other records its texts are
// wide texts.
struct CloudFileRecord {
  std::int64_t id = 0;
  std::wstring file_name;
  std::int64_t file_size = 0;  // bytes
  std::wstring content_type;
  std::wstring sha256;
  std::wstring created_at;
};

// The account lists of the shell state; a refresh replaces them all at once.
struct ShellAccountData {
  std::vector<DeviceRecord> devices;
  std::vector<std::wstring> group_names;  // "默认分组" first, each name once
  std::vector<LeaseRecord> leases;
  std::vector<TransferRecord> transfer_records;
  std::vector<NoticeRecord> notices;
  std::vector<PackageRecord> packages;
  std::vector<OrderRecord> orders;
  std::int64_t revision = 0;  // grows by one per replacement
};

// Each takes one JSON object and throws nlohmann::json's type errors only.
DeviceRecord ParseDeviceRecord(const nlohmann::json& item);
PackageRecord ParsePackageRecord(const nlohmann::json& item);
LeaseRecord ParseLeaseRecord(const nlohmann::json& item);
TransferRecord ParseTransferRecord(const nlohmann::json& item);
OrderRecord ParseOrderRecord(const nlohmann::json& item);
CloudFileRecord ParseCloudFileRecord(const nlohmann::json& item);
// The "yuan" of an order's "amount" object: a number as it is; a string read
// as the decimal number it starts with, whatever the process locale; without
// one (or without "yuan"), amount_cent / 100; any other type gives 0.
double ParseAmountYuan(const nlohmann::json& amount, std::int64_t amount_cent);
// Title and content; the caller drops a notice whose both are empty.
NoticeRecord ParseNoticeRecord(const nlohmann::json& item);

}  // namespace velmora
