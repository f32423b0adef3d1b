#pragma once
// The WebRTC library's own log. It is silent by default: its lines (audio
// devices a receive-only client never opens, channel teardown) say nothing
// to a user, and what matters reaches the application's log through the
// session observers. VYKRTC_WEBRTC_LOG turns it on, on stderr, for
// diagnosis: "verbose", "info", "warning" or "error" name the least severe
// line printed, and "1" means verbose.

#include <optional>
#include <string>

namespace vykrtc::internal {

enum class LibraryLogLevel { kOff, kError, kWarning, kInfo, kVerbose };

// Case-insensitive; anything else (or nothing) is kOff.
LibraryLogLevel ParseLibraryLogLevel(const std::optional<std::string>& value);

// Applies the environment's level; only the first call of a process acts,
// so runtimes made later keep what the first one set.
void ApplyLibraryLogging();

}  // namespace vykrtc::internal
