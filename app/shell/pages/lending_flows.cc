/*
 * Runs the modal conversations for lending a device and for managing earlier lendings. Both entry
 * points let the user pick from popup menus; an action that changes something then asks for phone
 * and password, makes one service call, and either warns with an error text or goes on.
 * Authorising, transferring, stopping and changing an end time go on to refresh devices and
 * leases, while generating a code shows the code instead. A cancelled step ends the flow quietly.
 * Menus and boxes run their own event loop, so FlowMayGoOn is asked again before a flow proceeds,
 * and values needed later are copied out of the shell state.
 */
#include "app/shell/pages/lending_flows.h"

#include "base/text_conversion.h"
#include "app/shell/click_routing.h"
#include "app/shell/pages/lending_texts.h"
#include "app/shell/pages/page_ui.h"
#include "app/shell/shell_dialogs.h"
#include "app/shell/shell_view.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/account_refresh.h"
#include "app/service_calls/lease_functions.h"
#include "app/service_calls/lending_calls.h"
#include "app/service_calls/service_call.h"

namespace velmora::app {
namespace {

constexpr wchar_t kLendCaption[] = L"VYK云手机 授权/转移";
constexpr wchar_t kCodeCaption[] = L"VYK云手机 授权码";
constexpr wchar_t kRecordsCaption[] = L"VYK云手机 授权记录";
constexpr wchar_t kRefreshCaption[] = L"VYK云手机 刷新设备";
// The menu id bases lie 0x100 apart, so a list of up to 256 entries stays out of the next range:
// entry 255 of the device menu has id 0x79FF, and the duration menu starts at 0x7A00.
constexpr unsigned kActionMenuBase = 0x7800;
constexpr unsigned kDeviceMenuBase = 0x7900;
constexpr unsigned kDurationMenuBase = 0x7A00;
constexpr unsigned kRecordMenuBase = 0x7B00;
constexpr unsigned kRecordActionBase = 0x7C00;

// The values are the positions in RunDeviceLending's first menu, whose index is cast straight to
// this type, so the menu's order and these numbers must change together.
enum class LendAction { kGenerate = 0, kAuthorize = 1, kTransfer = 2 };

// Both fields are trimmed and non-empty whenever PromptLendingVerification returns one.
struct Verification {
  std::wstring phone;
  std::wstring password;
};

// Returns a copy of the chosen lease, so the result stays valid if the account's lease list is
// replaced while later prompts are open. Having no lendable lease is told to the user; dismissing
// the menu is silent.
std::optional<LendableLease> PickLendableLease(QWidget* window, const ShellState& state) {
  const std::vector<LendableLease> leases = CollectLendableLeases(state, WallClockMs());
  if (leases.empty()) {
    InformBox(window, L"当前没有可操作的主租约设备。", kLendCaption);
    return std::nullopt;
  }
  // Labels are built in the order of the leases, which lets the menu index select from the lease
  // vector directly.
  std::vector<std::wstring> labels;
  for (const LendableLease& lease : leases) labels.push_back(LendableLeaseMenuText(lease));
  const auto chosen = ShowIndexMenu(window, kDeviceMenuBase, labels);
  if (!chosen) return std::nullopt;
  return leases[*chosen];
}

// With 0 or fewer seconds remaining there are no options, and the empty menu yields nullopt just
// as a dismissed one does.
std::optional<LendDurationOption> PickLendDuration(QWidget* window, std::int64_t remaining) {
  const std::vector<LendDurationOption> options = BuildLendDurationOptions(remaining);
  std::vector<std::wstring> labels;
  for (const LendDurationOption& option : options) labels.push_back(option.label);
  const auto chosen = ShowIndexMenu(window, kDurationMenuBase, labels);
  if (!chosen) return std::nullopt;
  return options[*chosen];
}

// The account's own phone and password confirm every request; they live
// only until it has been sent.
std::optional<Verification> PromptLendingVerification(QWidget* window, ShellState* state) {
  // A prompt that returns false or a shell that is exiting gives nullopt without a message, and
  // blank input gives it after a warning, so callers simply return. The exit check after the
  // password prompt also covers the service call that follows in the callers.
  Verification verification;
  if (!PromptText(window, state, L"验证账号", L"请输入你的手机号", Utf8ToWide(state->prefs.phone), L"手机号",
                  L"下一步", &verification.phone) ||
      !FlowMayGoOn(state)) {
    return std::nullopt;
  }
  verification.phone = TrimWide(verification.phone);
  if (verification.phone.empty()) {
    WarnBox(window, L"请输入验证手机号。", kLendCaption);
    return std::nullopt;
  }
  if (!PromptPassword(window, state, L"验证密码", L"请输入账号密码", L"账号密码", L"确定", &verification.password) ||
      !FlowMayGoOn(state)) {
    return std::nullopt;
  }
  // Trimming comes before the emptiness test, so an entry made of blanks alone is refused here and
  // not sent.
  verification.password = TrimWide(verification.password);
  if (verification.password.empty()) {
    WarnBox(window, L"请输入验证密码。", kLendCaption);
    return std::nullopt;
  }
  return verification;
}

// Called once the service has accepted a change. A failed refresh therefore still reports the
// operation as successful and says that just the device list could not be updated; the error
// detail, if there is one, follows in its own box after the window has been synchronised.
void RefreshAfterLendingChange(QWidget* window, ShellState* state, const std::wstring& success_text) {
  std::wstring error;
  const bool refreshed = RefreshDevicesAndLeases(state, &error);
  state->status_text = refreshed ? success_text : L"操作成功，但设备列表刷新失败。";
  LayoutShellWindow(window, state);
  SyncThumbnailManager(window, state);
  SyncShellControls(window, state);
  if (!refreshed && !error.empty()) WarnBox(window, error, kRefreshCaption);
}

// Takes the bare id and not a record, because that is all the call needs after the confirmation
// and the two prompts.
void StopLendingRecord(QWidget* window, ShellState* state, std::int64_t record_id) {
  if (!ConfirmBox(window, L"确认立即结束这条授权？", kRecordsCaption) || !FlowMayGoOn(state)) return;
  const auto verification = PromptLendingVerification(window, state);
  if (!verification) return;
  std::wstring error;
  if (!StopLeaseAuthorization(state, record_id, verification->phone, verification->password, &error)) {
    WarnBox(window, TextOr(error, L"结束授权失败。"), kRecordsCaption);
    return;
  }
  RefreshAfterLendingChange(window, state, L"授权已结束。");
}

// The new duration is limited by the primary lease the authorisation was cut from, found through
// source_lease_id, and not by the authorisation's own end time.
void ChangeLendingEndTime(QWidget* window, ShellState* state, const TransferRecord& record) {
  const LeaseRecord* primary = nullptr;
  for (const LeaseRecord& lease : state->account.leases) {
    if (lease.id == record.source_lease_id) {
      primary = &lease;
      break;
    }
  }
  if (primary == nullptr || !IsLeaseActive(*primary)) {
    InformBox(window, L"主租约不存在或已到期，无法修改授权时间。", kRecordsCaption);
    return;
  }
  // The pointer into the account's lease list is last read here, before the first menu opens. Keep
  // it that way: replacing the list during a modal step would leave the pointer dangling.
  const auto end = ParseServerTimestampMs(primary->end_at);
  if (!end) {
    WarnBox(window, L"主租约到期时间异常。", kRecordsCaption);
    return;
  }
  const std::int64_t record_id = record.id;
  // The choices are measured when the menu opens: with two hours left on the primary lease, the
  // menu offers one hour and the full two hours.
  const auto duration = PickLendDuration(window, SecondsUntil(*end, WallClockMs()));
  if (!duration || !FlowMayGoOn(state)) return;
  const auto verification = PromptLendingVerification(window, state);
  if (!verification) return;
  // The new end counts from now, not from the authorisation's old end.
  const std::string new_end = FormatUtcAfterSeconds(duration->seconds);
  std::wstring error;
  if (!UpdateLeaseAuthorization(state, record_id, new_end, verification->phone, verification->password, &error)) {
    WarnBox(window, TextOr(error, L"修改授权时间失败。"), kRecordsCaption);
    return;
  }
  RefreshAfterLendingChange(window, state, L"授权时间已修改。");
}

}  // namespace

void RunDeviceLending(QWidget* window, ShellState* state) {
  if (window == nullptr || state == nullptr) return;
  const auto action_index = ShowIndexMenu(window, kActionMenuBase, {L"生成授权码", L"授权给指定用户", L"转移给指定用户"});
  if (!action_index || !FlowMayGoOn(state)) return;
  const auto action = static_cast<LendAction>(*action_index);
  const auto lease = PickLendableLease(window, *state);
  if (!lease || !FlowMayGoOn(state)) return;

  // Stays 0 for a transfer, which takes no duration and skips this whole step.
  std::int64_t seconds = 0;
  if (action != LendAction::kTransfer) {
    // Computed again because time passed while the device menu was open. The options are empty
    // just when no whole second is left; a remainder of 45 seconds still gives one entry.
    const std::int64_t remaining = SecondsUntil(lease->end_ms, WallClockMs());
    if (BuildLendDurationOptions(remaining).empty()) {
      InformBox(window, L"该设备剩余时长太短，无法授权。", kLendCaption);
      return;
    }
    const auto duration = PickLendDuration(window, remaining);
    if (!duration || !FlowMayGoOn(state)) return;
    seconds = duration->seconds;
  }
  // Stays empty for a generated code, which is not tied to a phone number.
  std::wstring target;
  if (action != LendAction::kGenerate) {
    if (!PromptText(window, state, L"目标账号", L"请输入对方手机号", L"", L"手机号", L"下一步", &target) ||
        !FlowMayGoOn(state)) {
      return;
    }
    target = TrimWide(target);
    if (target.empty()) {
      WarnBox(window, L"请输入目标手机号。", kLendCaption);
      return;
    }
  }
  const auto verification = PromptLendingVerification(window, state);
  if (!verification) return;

  std::wstring error;
  switch (action) {
    case LendAction::kGenerate: {
      LeaseAuthCode code;
      if (!GenerateLeaseAuthCode(state, lease->device_id, seconds, verification->phone, verification->password, &code,
                                 &error)) {
        WarnBox(window, TextOr(error, L"授权码生成失败。"), kCodeCaption);
        return;
      }
      // The conditions run in order: the clipboard is touched after a Yes and while the shell is
      // not exiting, and the status line reports a copy if CopyTextToClipboard returned true.
      if (AskYesNo(window, LeaseAuthCodeGeneratedText(code), kCodeCaption) && FlowMayGoOn(state) &&
          CopyTextToClipboard(code.code)) {
        SetStatusText(window, state, L"授权码已复制。");
      }
      return;
    }
    case LendAction::kAuthorize:
      if (!AuthorizeLease(state, lease->device_id, target, seconds, verification->phone, verification->password,
                          &error)) {
        WarnBox(window, TextOr(error, L"授权失败。"), kLendCaption);
        return;
      }
      RefreshAfterLendingChange(window, state, L"授权已提交。");
      return;
    case LendAction::kTransfer:
      if (!TransferLease(state, lease->device_id, target, verification->phone, verification->password, &error)) {
        WarnBox(window, TextOr(error, L"转移失败。"), kLendCaption);
        return;
      }
      RefreshAfterLendingChange(window, state, L"转移已提交。");
      return;
  }
}

void ShowLendingRecords(QWidget* window, ShellState* state) {
  if (window == nullptr || state == nullptr) return;
  // A copy: a refresh replaces the list while the record is in use.
  const std::vector<TransferRecord> records = state->account.transfer_records;
  if (records.empty()) {
    InformBox(window, L"暂无授权/转移记录。", kRecordsCaption);
    return;
  }
  std::vector<std::wstring> labels;
  for (const TransferRecord& record : records) labels.push_back(TransferRecordMenuText(record));
  const auto chosen = ShowIndexMenu(window, kRecordMenuBase, labels);
  if (!chosen || !FlowMayGoOn(state)) return;
  const TransferRecord record = records[*chosen];
  // With neither action allowed, the menu would hold just the details entry, so the details are
  // shown at once.
  if (!record.can_stop && !record.can_update) {
    InformBox(window, TransferRecordDetails(record), kRecordsCaption);
    return;
  }
  // The action menu keeps the ids 0x7C00..0x7C02 whatever is left out.
  const auto action = ShowIndexMenuAt(
      window, kRecordActionBase,
      {{L"查看详情", true, true}, {L"结束授权", true, record.can_stop}, {L"修改授权时间", true, record.can_update}});
  if (!action || !FlowMayGoOn(state)) return;
  // The cases are positions in the full list above, hidden entries included: changing the time is
  // index 2 even when stopping is not shown.
  switch (*action) {
    case 0:
      InformBox(window, TransferRecordDetails(record), kRecordsCaption);
      return;
    case 1:
      StopLendingRecord(window, state, record.id);
      return;
    default:
      ChangeLendingEndTime(window, state, record);
      return;
  }
}

}  // namespace velmora::app
