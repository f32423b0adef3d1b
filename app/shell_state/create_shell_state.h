#pragma once
// Turns an empty process into a shell with its log, its paths and its
// settings, and exports the H.265 decoder choice of probe.local.json to the
// environment, where the media library of this process and of every stream
// window host started later (they inherit it) reads it.

#include <memory>
#include <string>

#include "app/shell_state/shell_state.h"

namespace velmora::app {

inline constexpr char kH265BackendOverrideVariable[] = "VYKRTC_H265_BACKEND_OVERRIDE";
inline constexpr char kH265BackendOverrideKey[] = "h265_backend_override";

// Makes the record, opens the log on the shared log file, loads
// shell.local.json, writes the start-up lines and applies the decoder
// override. Starts no timer or network call; the one thread it may start
// looks the remembered password up in the Secret Service (password_lookup
// in the record), so that a locked keyring never holds the window.
std::unique_ptr<ShellState> CreateShellState();

// The compiler's date and time of this build, e.g. "May  3 2026 15:22:15".
const std::wstring& BuildStamp();
// "VYK云手机 [<build stamp>]".
const std::wstring& GetShellWindowTitle();

// The string under "h265_backend_override" of probe.local.json, empty when
// absent. False with the reason ("open_failed", or the JSON library's text)
// for a file that cannot be read, is not an object or holds another type;
// `value` is then left as it was.
bool ReadH265BackendOverride(const std::wstring& path, std::string& value, std::string& error);

// Sets the variable to the value as it stands; an empty value removes it.
void ApplyH265BackendOverride(const std::string& value);

}  // namespace velmora::app
