/*
 * Decides which leases can be lent and for how long, and turns leases, codes and records into the
 * texts the lending flow shows. The flow collects the leases, measures the remaining time with
 * SecondsUntil, and passes that to BuildLendDurationOptions; FormatUtcAfterSeconds turns a chosen
 * duration into a timestamp for the service. Nothing here changes the shell state. Callers pass
 * the current time into the calculations, so one reading of the clock can serve a whole list.
 */
#include "app/shell/pages/lending_texts.h"

#include <algorithm>
#include <ctime>
#include <unordered_set>

#include "base/text_conversion.h"
#include "app/shell/pages/device_texts.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/lease_functions.h"

namespace velmora::app {
namespace {

struct FixedDuration {
  std::int64_t seconds;
  const wchar_t* label;
};

// Kept in ascending order, since the menu shows them as listed and the full remaining time is
// appended behind them as the longest choice.
constexpr FixedDuration kFixedDurations[] = {
    {3600, L"1小时"}, {21600, L"6小时"},   {43200, L"12小时"},   {86400, L"1天"},
    {259200, L"3天"}, {604800, L"1周"}, {1296000, L"15天"}, {2592000, L"30天"},
};

bool IsAuthorize(const TransferRecord& record) { return record.mode == "authorize"; }

// Any direction other than "incoming" reads as sent, including an empty one.
std::wstring DirectionText(const TransferRecord& record) {
  return record.direction == "incoming" ? L"（收到）" : L"（发出）";
}

}  // namespace

std::int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<LendableLease> CollectLendableLeases(const ShellState& state, std::int64_t now_ms) {
  // Holds the lease_id of the authorise records, whatever their direction or active state.
  // Transfers are left out, so a lease received by transfer can be lent on; ids of 0 or less are
  // ignored.
  std::unordered_set<std::int64_t> lent_to_us;
  for (const TransferRecord& record : state.account.transfer_records) {
    if (IsAuthorize(record) && record.lease_id > 0) lent_to_us.insert(record.lease_id);
  }
  std::vector<LendableLease> leases;
  for (const LeaseRecord& lease : state.account.leases) {
    if (!IsLeaseActive(lease) || lease.device_id <= 0 || lent_to_us.count(lease.id) != 0) continue;
    const auto end = ParseServerTimestampMs(lease.end_at);
    // An end that cannot be parsed drops the lease, because no remaining time could be computed
    // from it. An end equal to now counts as over.
    if (!end || *end <= now_ms) continue;
    LendableLease item;
    item.lease_id = lease.id;
    item.device_id = lease.device_id;
    item.title = DeviceLabel(lease.device_remark, lease.device_cloud_no);
    item.detail = L"到期 " + Utf8ToWide(lease.end_at);
    if (!lease.device_cloud_no.empty()) item.detail += L" · 机器编号 " + Utf8ToWide(lease.device_cloud_no);
    item.end_text = lease.end_at;
    item.end_ms = *end;
    leases.push_back(std::move(item));
  }
  // Stable, so leases that end at the same moment keep the account's order.
  std::stable_sort(leases.begin(), leases.end(),
                   [](const LendableLease& a, const LendableLease& b) { return a.end_ms < b.end_ms; });
  return leases;
}

std::wstring LendableLeaseMenuText(const LendableLease& lease) { return lease.title + L"  ·  " + lease.detail; }

std::vector<LendDurationOption> BuildLendDurationOptions(std::int64_t remaining_seconds) {
  std::vector<LendDurationOption> options;
  // For 90000 seconds the loop adds 1, 6 and 12 hours and 1 day, and the rest becomes a fifth
  // entry, "1天1时". For 86400 the one-day entry matches exactly, so no second entry of the same
  // length is added.
  bool exact = false;
  for (const FixedDuration& fixed : kFixedDurations) {
    if (fixed.seconds > remaining_seconds) continue;
    options.push_back({fixed.seconds, fixed.label});
    exact = exact || fixed.seconds == remaining_seconds;
  }
  if (remaining_seconds > 0 && !exact) {
    options.push_back({remaining_seconds, L"到期前全部时长（" + FormatLendDuration(remaining_seconds) + L"）"});
  }
  return options;
}

// Units are cut off, not rounded: 5400 gives "1小时30分钟", and from one day on minutes are dropped,
// so 93000 gives "1天1时". A positive value below a minute shows as 1 minute, which keeps it
// distinct from nothing left.
std::wstring FormatLendDuration(std::int64_t seconds) {
  if (seconds <= 0) return L"0分钟";
  if (seconds < 3600) return std::to_wstring(std::max<std::int64_t>(seconds / 60, 1)) + L"分钟";
  if (seconds < 86400) {
    return std::to_wstring(seconds / 3600) + L"小时" + std::to_wstring((seconds % 3600) / 60) + L"分钟";
  }
  return std::to_wstring(seconds / 86400) + L"天" + std::to_wstring((seconds % 86400) / 3600) + L"时";
}

// A remainder of 999 ms gives 0 and thus no duration options.
std::int64_t SecondsUntil(std::int64_t end_ms, std::int64_t now_ms) { return (end_ms - now_ms) / 1000; }

std::wstring LeaseAuthCodeGeneratedText(const LeaseAuthCode& code) {
  std::wstring text = L"授权码已生成。";
  if (!code.device_label.empty()) text += L"\n设备：" + code.device_label;
  text += L"\n授权时长：" + FormatLendDuration(code.duration_seconds);
  if (!code.end_at.empty()) text += L"\n截止：" + Utf8ToWide(code.end_at);
  text += L"\n\n授权码：" + code.code + L"\n\n是否复制授权码？";
  return text;
}

std::wstring TransferRecordTitle(const TransferRecord& record) {
  std::wstring title = record.device_label.empty() ? std::wstring(L"云手机") : record.device_label;
  if (!record.device_cloud_no.empty()) title += L"（" + Utf8ToWide(record.device_cloud_no) + L"）";
  return title;
}

std::wstring TransferRecordMenuText(const TransferRecord& record) {
  std::wstring text = TransferRecordTitle(record) + L"  ·  " + (IsAuthorize(record) ? L"授权" : L"转移") +
                      DirectionText(record);
  if (IsAuthorize(record)) text += record.authorize_active ? L" · 授权中" : L" · 已结束";
  return text;
}

std::wstring TransferRecordDetails(const TransferRecord& record) {
  std::wstring text = TransferRecordTitle(record);
  text += L"\n类型：";
  if (IsAuthorize(record)) {
    text += record.authorize_via_code ? L"授权码" : L"授权";
  } else {
    text += L"转移";
  }
  text += DirectionText(record);
  // Just the other side's phone is named: the target for an outgoing record, the source for an
  // incoming one.
  if (!record.target_phone.empty() && record.direction == "outgoing") {
    text += L"\n目标账号：" + Utf8ToWide(record.target_phone);
  }
  if (!record.source_phone.empty() && record.direction == "incoming") {
    text += L"\n来源账号：" + Utf8ToWide(record.source_phone);
  }
  if (!record.created_at.empty()) text += L"\n提交时间：" + Utf8ToWide(record.created_at);
  if (!record.end_at.empty()) text += L"\n截止时间：" + Utf8ToWide(record.end_at);
  if (record.duration_seconds > 0) text += L"\n时长：" + FormatLendDuration(record.duration_seconds);
  if (IsAuthorize(record)) text += record.authorize_active ? L"\n状态：授权中" : L"\n状态：已结束";
  return text;
}

std::string FormatUtcAfterSeconds(std::int64_t seconds, std::chrono::system_clock::time_point now) {
  const std::time_t at =
      static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() +
                               seconds);
  // gmtime_r fills this local struct, so no static buffer is shared between threads. The fraction
  // of a second was dropped before the addition, and the 20 characters of a four-digit-year
  // timestamp fit the buffer.
  std::tm parts{};
  gmtime_r(&at, &parts);
  char buffer[32];
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(buffer, length);
}

}  // namespace velmora::app
