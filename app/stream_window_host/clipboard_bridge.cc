#include "app/stream_window_host/clipboard_bridge.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <chrono>

#include "app/controller_session/runtime_status_texts.h"
#include "base/text_conversion.h"
#include "app/stream_window_host/app_state.h"
#include "app/stream_window_host/clipboard_reply.h"
#include "app/stream_window_host/host_log.h"

namespace velmora::app::stream_window_host {
namespace {

void Log(AppState& state, const std::wstring& line) { HostLog(state.window_state, line); }

int Utf16Length(const std::wstring& text) { return static_cast<int>(QString::fromStdWString(text).size()); }

bool SendKeyAndMirror(AppState& state, const char* action) {
  if (!state.controller || !state.controller->SendKey(action, "KEYCODE_A", kMetaCtrl, 0)) return false;
  state.group.MirrorKey(action, "KEYCODE_A", kMetaCtrl, 0);
  return true;
}

void ApplyClipboardReply(AppState& state, const ClipboardReply& reply) {
  switch (reply.kind) {
    case ClipboardReply::Kind::kNotClipboard:
      return;
    case ClipboardReply::Kind::kInvalid:
      Log(state, L"[clipboard] pull_failed reason=invalid_payload");
      return;
    case ClipboardReply::Kind::kError:
      Log(state, L"[clipboard] pull_failed error=" + FlattenLineBreaks(Utf8ToWideOrPlaceholder(reply.text)));
      return;
    case ClipboardReply::Kind::kText:
      break;
  }
  const std::wstring text = reply.text.empty() ? std::wstring() : Utf8ToWideOrPlaceholder(reply.text);
  const std::wstring length = std::to_wstring(Utf16Length(text));
  Log(state, WriteLocalClipboardText(text) ? L"[clipboard] copied_to_local len=" + length
                                           : L"[clipboard] local_copy_failed len=" + length);
}

}  // namespace

bool IsBlankText(const std::wstring& text) {
  for (const wchar_t c : text) {
    if (c != L' ' && c != L'\t' && c != L'\r' && c != L'\n') return false;
  }
  return true;
}

std::wstring ReadLocalClipboardText() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* data = clipboard != nullptr ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
  if (data == nullptr || !data->hasText()) return {};
  return data->text().toStdWString();
}

bool WriteLocalClipboardText(const std::wstring& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  clipboard->setText(QString::fromStdWString(text), QClipboard::Clipboard);
  return true;
}

void RequestDeviceClipboard(AppState& state, std::string copy_key) {
  if (copy_key.empty()) copy_key = "copy";
  if (!state.controller) {
    Log(state, L"[clipboard] pull_skipped reason=no_session");
    return;
  }
  if (!state.controller->RequestClipboard(copy_key)) {
    Log(state, L"[clipboard] pull_failed reason=send_failed");
    return;
  }
  state.clipboard_pulls.NoteRequested(ClipboardPullTracker::Clock::now());
  Log(state, L"[clipboard] pull_requested copy_key=" + Utf8ToWide(copy_key));
}

void PushLocalClipboard(AppState& state) {
  if (!state.controller) {
    Log(state, L"[clipboard] push_skipped reason=no_session");
    return;
  }
  if (QGuiApplication::clipboard() == nullptr) {
    Log(state, L"[clipboard] push_failed reason=clipboard_unavailable");
    return;
  }
  const std::wstring text = ReadLocalClipboardText();
  if (IsBlankText(text)) {
    Log(state, L"[clipboard] push_skipped reason=local_clipboard_blank");
    return;
  }
  const std::string utf8 = WideToUtf8(text);
  if (utf8.empty()) {
    Log(state, L"[clipboard] push_failed reason=utf8_conversion");
    return;
  }
  if (!state.controller->SetClipboard(utf8, true)) {
    Log(state, L"[clipboard] push_failed reason=send_failed");
    return;
  }
  state.group.MirrorClipboardSet(utf8, true);
  Log(state, L"[clipboard] push_requested paste=1 len=" + std::to_wstring(Utf16Length(text)));
}

void SelectAllOnDevice(AppState& state) {
  const bool down = SendKeyAndMirror(state, "down");
  const bool up = SendKeyAndMirror(state, "up");
  Log(state, down && up ? L"[clipboard] select_all_requested" : L"[clipboard] select_all_failed reason=send_failed");
}

void RunClipboardAction(AppState& state, ClipboardAction action) {
  switch (action) {
    case ClipboardAction::kCopy:
      RequestDeviceClipboard(state, "copy");
      break;
    case ClipboardAction::kPaste:
      PushLocalClipboard(state);
      break;
    case ClipboardAction::kSelectAll:
      SelectAllOnDevice(state);
      break;
  }
}

void HandleControlTextMessage(AppState& state, std::uint64_t generation, const std::string& text) {
  if (state.controller_generation.load() != generation) return;
  const ClipboardReply reply = ParseClipboardReply(text);
  if (reply.kind == ClipboardReply::Kind::kNotClipboard) return;
  // Only a reply to an outstanding pull may touch the user's clipboard.
  if (!state.clipboard_pulls.TakeReply(ClipboardPullTracker::Clock::now())) {
    Log(state, L"[clipboard] reply_dropped reason=not_requested");
    return;
  }
  ApplyClipboardReply(state, reply);
}

}  // namespace velmora::app::stream_window_host
