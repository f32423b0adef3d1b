/*
 * Derives what the shell shows about leases and prices from account records, without changing
 * them. ParseServerTimestampMsBody turns the service's text into epoch milliseconds, and the
 * activity test, remaining time and badge compare that with the wall clock. Plan options join a
 * price lookup, a label and the amount format. An unreadable end time counts as not active, not as
 * endless.
 */
#include "app/service_calls/lease_functions.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "base/normalization.h"
#include "base/text_conversion.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/service_call.h"

namespace velmora {
namespace {

// Added to a local time to reach UTC, hence negative: 08:00 at the service is 00:00 UTC.
constexpr std::int64_t kServiceZoneOffsetMs = -28'800'000;  // UTC+8
constexpr std::int64_t kDayMs = 86'400'000;
// Sets the order in which choices are offered. Each key must also be known to PackagePriceForPlan,
// or its price is 0 and it is dropped.
constexpr const char* kPlanKeys[] = {"hour", "day", "week", "month", "year"};

std::int64_t NowMs() {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return micros / 1000;
}

// Wants exactly `count` digits, with no sign or blank, and leaves `value` alone on failure. The
// bounds test lets the parser pass positions beyond the end of the text.
bool ReadDigits(const std::string& text, std::size_t at, std::size_t count, int* value) {
  if (at + count > text.size()) return false;
  int result = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    result = result * 10 + (text[i] - '0');
  }
  *value = result;
  return true;
}

// Rounds towards negative infinity where plain division rounds towards zero: -1 by 12 gives -1,
// not 0. Year and month arithmetic below zero depends on it.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date with the month already
// in 1..12.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // The year is counted from March, which puts the leap day at its very end; January and February
  // belong to the year before.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = FloorDiv(year, 400);
  const std::int64_t year_of_era = year - era * 400;
  // With March as 0, (153 * m + 2) / 5 is the number of days before month m: April is 1, and 155 /
  // 5 gives March's 31 days.
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 400 Gregorian years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01,
  // so the latter yields 0.
  return era * 146097 + day_of_era - 719468;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::optional<std::int64_t> ParseServerTimestampMs(std::string text) {
  return ParseServerTimestampMsBody(std::move(text));
}

// `pos` moves past each part recognised, and anything but white space left at the end rejects the
// text. "1970-01-02 08:00" gives 1 day and 8 hours, 115,200 seconds; less the 8 hours of the
// default zone, the result is 86,400,000.
std::optional<std::int64_t> ParseServerTimestampMsBody(std::string text) {
  text = app::TrimAsciiWhitespace(std::move(text));
  // The length test must come first, since it makes the reads at 4 and 7 valid.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!ReadDigits(text, 0, 4, &year) || !ReadDigits(text, 5, 2, &month) || !ReadDigits(text, 8, 2, &day)) {
    return std::nullopt;
  }
  std::size_t pos = 10;
  if (text.size() > 10 && (text[10] == 'T' || text[10] == ' ')) {
    if (text.size() < 16 || !ReadDigits(text, 11, 2, &hour) || text[13] != ':' || !ReadDigits(text, 14, 2, &minute)) {
      return std::nullopt;
    }
    pos = 16;
    if (text.size() > 16 && text[16] == ':') {
      if (!ReadDigits(text, 17, 2, &second)) return std::nullopt;
      pos = 19;
    }
    // Digits of a fraction are skipped, not rounded, so results are whole seconds.
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    }
  }
  std::int64_t offset_ms = kServiceZoneOffsetMs;
  if (pos < text.size()) {
    const char c = text[pos];
    if (c == 'Z' || c == 'z') {
      offset_ms = 0;
      pos += 1;
    } else if (c == '+' || c == '-') {
      int zone_hours = 0, zone_minutes = 0;
      if (!ReadDigits(text, pos + 1, 2, &zone_hours)) return std::nullopt;
      // Three spellings are taken: +08:00 moves on by 6, +0800 by 5 and +08 by 3 characters.
      if (pos + 3 < text.size() && text[pos + 3] == ':') {
        if (!ReadDigits(text, pos + 4, 2, &zone_minutes)) return std::nullopt;
        pos += 6;
      } else if (text.size() - pos - 1 >= 4 && ReadDigits(text, pos + 3, 2, &zone_minutes)) {
        pos += 5;
      } else {
        zone_minutes = 0;
        pos += 3;
      }
      const std::int64_t span = (static_cast<std::int64_t>(zone_hours) * 60 + zone_minutes) * 60'000;
      // A zone ahead of UTC is subtracted and one behind it is added: -05:30 gives +19,800,000 ms.
      offset_ms = c == '+' ? -span : span;
    }
  }
  for (; pos < text.size(); ++pos) {
    if (!IsSpace(text[pos])) return std::nullopt;
  }
  // Out-of-range fields carry into the next unit, as the C runtime's
  // calendar conversion does.
  const std::int64_t months = static_cast<std::int64_t>(year) * 12 + (month - 1);
  // The month is normalised first and the days are added afterwards, so 2023-02-30 counts 29 days
  // on from 1 February and lands on 2 March.
  const std::int64_t days = DaysFromCivil(FloorDiv(months, 12), months - FloorDiv(months, 12) * 12 + 1, 1) + (day - 1);
  const std::int64_t seconds = days * 86400 + static_cast<std::int64_t>(hour) * 3600 + minute * 60 + second;
  // Tested before the zone is applied, so the result itself can still be negative: 1970-01-01
  // without a zone gives -28,800,000.
  if (seconds < 0) return std::nullopt;
  return seconds * 1000 + offset_ms;
}

std::wstring FormatYuanAmount(double yuan) {
  // llround has no result for what long long cannot hold; such an amount is
  // printed as it is instead.
  if (!(std::fabs(yuan * 100.0) < 9.2e18)) {
    // NaN also arrives here, because the negated comparison is true for it. The largest double has
    // 309 digits before the point, so sign, point and two decimals fit.
    char text[400];
    const auto end = std::to_chars(text, text + sizeof text, yuan, std::chars_format::fixed, 2).ptr;
    return std::wstring(text, end);
  }
  const long long cents = std::llround(yuan * 100.0);
  const long long magnitude = std::llabs(cents);
  // The sign is written separately because the whole part can be 0: -0.5 is -50 cents and prints
  // as -0.50. An amount that rounds to 0 cents gets no sign.
  std::wstring text = cents < 0 ? L"-" : L"";
  text += std::to_wstring(magnitude / 100);
  text += L".";
  const long long fraction = magnitude % 100;
  // Keeps two places: 12.05 leaves a fraction of 5, which must print as 05.
  if (fraction < 10) text += L"0";
  text += std::to_wstring(fraction);
  return text;
}

double PackagePriceForPlan(const PackageRecord& package, std::string_view plan) {
  if (plan == "hour") return package.price_hour;
  if (plan == "day") return package.price_day;
  if (plan == "week") return package.price_week;
  if (plan == "month") return package.price_month;
  if (plan == "year") return package.price_year;
  return 0;
}

// Being listed is enough even without a price, and a price above 0 is enough without being listed.
bool PackageSupportsPlan(const PackageRecord& package, std::string_view plan) {
  for (const std::string& enabled : package.enabled_plans) {
    if (enabled == plan) return true;
  }
  return PackagePriceForPlan(package, plan) > 0;
}

std::int32_t FindDeviceIndexById(const ShellAccountData& account, std::int64_t device_id) {
  for (std::size_t i = 0; i < account.devices.size(); ++i) {
    if (account.devices[i].id == device_id) return static_cast<std::int32_t>(i);
  }
  return -1;
}

bool IsLeaseActive(const LeaseRecord& lease) {
  // Any text in ended_at other than white space ends the lease, whatever end_at says.
  if (!app::TrimAsciiWhitespace(lease.ended_at).empty()) return false;
  const auto end = ParseServerTimestampMsBody(lease.end_at);
  return end && *end > NowMs();
}

// The result points into the state's lease vector and is valid only until that vector changes.
const LeaseRecord* FindActiveLeaseForDevice(const app::ShellState* state, std::int64_t device_id) {
  if (state == nullptr || device_id <= 0) return nullptr;
  const LeaseRecord* best = nullptr;
  for (const LeaseRecord& lease : state->account.leases) {
    if (lease.device_id != device_id || !IsLeaseActive(lease)) continue;
    if (best == nullptr || lease.id > best->id) best = &lease;
  }
  return best;
}

std::wstring FormatLeaseRemaining(const LeaseRecord& lease) {
  const auto end = ParseServerTimestampMsBody(lease.end_at);
  if (!end) return L"未租赁";
  const std::int64_t remaining = *end - NowMs();
  if (remaining <= 0) return L"已到期";
  if (remaining < kDayMs) {
    // Rounds up, so one second left shows as 1 minute. 23 h 59 min 30 s would round to 1440
    // minutes, and the cap keeps it from reading as 24 hours.
    std::int64_t minutes = (remaining + 59'999) / 60'000;
    if (minutes > 1439) minutes = 1439;
    return L"剩余 " + std::to_wstring(minutes / 60) + L"时" + std::to_wstring(minutes % 60) + L"分钟";
  }
  // Both parts are rounded down: 90,000,000 ms, or 25 hours, shows 1 day and 1 hour.
  return L"剩余 " + std::to_wstring(remaining / kDayMs) + L"天" + std::to_wstring((remaining % kDayMs) / 3'600'000) +
         L"时";
}

std::wstring PlanLabel(std::string_view plan) {
  if (plan == "hour") return L"1小时";
  if (plan == "day") return L"1天";
  if (plan == "week") return L"1周";
  if (plan == "month") return L"30天";
  if (plan == "year") return L"1年";
  return app::Utf8ToWide(plan);
}

LeaseBadge LeaseBadgeForDevice(const app::ShellState* state, std::int64_t device_id) {
  LeaseBadge badge;
  const LeaseRecord* lease = FindActiveLeaseForDevice(state, device_id);
  if (lease == nullptr) return badge;
  // Checked before the end time, so a lease received by authorisation never shows the renewal
  // badge or prompt, however soon it ends.
  for (const TransferRecord& record : state->account.transfer_records) {
    if (record.lease_id == lease->id && record.mode == "authorize" && record.direction == "incoming") {
      badge.kind = 2;
      badge.text = L"授权";
      return badge;
    }
  }
  const auto end = ParseServerTimestampMsBody(lease->end_at);
  if (!end) return badge;
  const std::int64_t remaining = *end - NowMs();
  // The clock is read again after the active test, so the lease may have run out in between.
  // Exactly five days left gives no badge.
  if (remaining > 0 && remaining < 5 * kDayMs) {
    badge.kind = 1;
    badge.text = L"续费";
    badge.renew_prompt = true;
  }
  return badge;
}

std::vector<PlanOption> BuildRenewPlanOptions(const LeaseRecord& lease) {
  if (!lease.has_package) return {};
  return BuildPackagePlanOptions(lease.package);
}

std::vector<PlanOption> BuildPackagePlanOptions(const PackageRecord& package) {
  std::vector<PlanOption> options;
  for (const char* plan : kPlanKeys) {
    if (!PackageSupportsPlan(package, plan)) continue;
    const double price = PackagePriceForPlan(package, plan);
    // Drops plans that are enabled but have no price. The negated form drops NaN as well.
    if (!(price > 0)) continue;
    options.push_back(PlanOption{plan, PlanLabel(plan) + L"（￥" + FormatYuanAmount(price) + L"）", price});
  }
  return options;
}

}  // namespace velmora
