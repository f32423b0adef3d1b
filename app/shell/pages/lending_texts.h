#pragma once
// Lending a device: which leases can be lent, the durations on offer, and
// the texts of the lending flow and of the lending records.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "service/account_records.h"
#include "app/service_calls/lending_calls.h"

namespace velmora::app {

struct ShellState;

struct LendableLease {
  std::int64_t lease_id = 0;
  std::int64_t device_id = 0;
  std::wstring title;
  std::wstring detail;
  std::string end_text;
  std::int64_t end_ms = 0;  // since the epoch
};

struct LendDurationOption {
  std::int64_t seconds = 0;
  std::wstring label;
};

// The account's own active leases (never one it was lent), soonest end
// first; `now_ms` is the wall clock in milliseconds since the epoch.
std::vector<LendableLease> CollectLendableLeases(const ShellState& state, std::int64_t now_ms);
// "<title>  ·  <detail>".
std::wstring LendableLeaseMenuText(const LendableLease& lease);

// The fixed durations that fit in `remaining_seconds`, then the whole
// remaining time unless a fixed one matched it exactly; empty for 0 or less.
std::vector<LendDurationOption> BuildLendDurationOptions(std::int64_t remaining_seconds);
// "N分钟", "H小时M分钟" or "D天H时".
std::wstring FormatLendDuration(std::int64_t seconds);
// Whole seconds from `now_ms` to `end_ms`, truncated toward zero.
std::int64_t SecondsUntil(std::int64_t end_ms, std::int64_t now_ms);

// The message after a code was generated, ending with the copy question.
std::wstring LeaseAuthCodeGeneratedText(const LeaseAuthCode& code);

std::wstring TransferRecordTitle(const TransferRecord& record);
std::wstring TransferRecordMenuText(const TransferRecord& record);
std::wstring TransferRecordDetails(const TransferRecord& record);

// `now` plus the seconds, in whole seconds, as "%Y-%m-%dT%H:%M:%SZ".
std::string FormatUtcAfterSeconds(std::int64_t seconds,
                                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Wall-clock milliseconds since the epoch.
std::int64_t WallClockMs();

}  // namespace velmora::app
