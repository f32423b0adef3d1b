#pragma once
// The texts the control sync prepares and the painters and dialogs show.

#include <cstdint>
#include <string>

#include "service/account_records.h"

namespace velmora::app {

struct ShellState;

// What the controls show after a sync; the window applies it to its
// widgets (visibility is the layout's).
struct ShellControlStates {
  // Sign-in view.
  bool login_controls_enabled = true;
  std::wstring login_button_text;
  std::wstring password_mode_text;
  std::wstring sms_mode_text;
  std::wstring send_code_text;
  std::wstring remember_text;
  // Dashboard.
  std::wstring refresh_text;
  std::wstring logout_text;
  bool refresh_enabled = false;
  bool logout_enabled = false;
};

// Fills the texts of the current view, normalises the page and the list tab,
// rebuilds the device filter (on the dashboard) and picks the active toolbar
// button; returns what the controls must show.
ShellControlStates SyncPageTexts(ShellState* state);

// The status text, except that the two idle sign-in prompts show nothing.
std::wstring LoginHintText(const ShellState& state);

// The dashboard header of a page.
std::wstring PageTitleText(std::int32_t page);
std::wstring PageSubtitleText(const ShellState& state);

// "0 B", "<n> B", "<n> KB", "<n> MB", "<n> GB", truncating.
std::wstring FormatFileSize(std::int64_t bytes);
// The size, and "  ·  " with the creation time when there is one.
std::wstring FormatCloudFileInfo(const CloudFileRecord& file);

// The result box of a device command run.
std::wstring FormatAdbCommandResult(bool ok, const std::wstring& text, const std::wstring& executor,
                                    std::int32_t duration_ms);

// A service-relative URL ("/...") joined to the base URL; anything else as
// it stands.
std::wstring ResolveServiceUrl(const ShellState& state, const std::wstring& url);
// True for an http or https URL, the only kinds the shell hands to the
// desktop's URL handler.
bool IsWebUrl(const std::wstring& url);

}  // namespace velmora::app
