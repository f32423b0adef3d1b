#pragma once
// Text between the desktop's clipboard and the device's. Copy and cut ask
// the device for its clipboard; its reply, when it answers an outstanding
// request in time, lands on the desktop's clipboard. Paste sends the
// desktop's text with the instruction to paste it, mirrored to the group.
// Every step writes one host log line. User-interface thread only.

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::app::stream_window_host {

struct AppState;

enum class ClipboardAction { kCopy = 0, kPaste = 1, kSelectAll = 2 };

void RunClipboardAction(AppState& state, ClipboardAction action);
// "copy" or "cut"; empty counts as "copy".
void RequestDeviceClipboard(AppState& state, std::string copy_key);
void PushLocalClipboard(AppState& state);
void SelectAllOnDevice(AppState& state);
// A control-channel text of the primary, posted under `generation`.
void HandleControlTextMessage(AppState& state, std::uint64_t generation, const std::string& text);

// The desktop's clipboard text (the X CLIPBOARD selection); empty when it
// holds no text.
std::wstring ReadLocalClipboardText();
bool WriteLocalClipboardText(const std::wstring& text);
// Empty, or only blanks, tabs, carriage returns and line feeds.
bool IsBlankText(const std::wstring& text);

}  // namespace velmora::app::stream_window_host
