#pragma once
// The shared log: the shell and every stream window host append to
// <install root>/logs/velmora_controller_app.log. Each line is
//   "YYYY-MM-DD hh:mm:ss.mmm [pid=N] message\r\n"
// and reaches the file in one write(2) on an O_APPEND descriptor, so lines of
// different threads and processes never interleave. Lines that concern frames,
// rendering, stream windows and diagnostics are copied to a frame-trace log
// beside the executable.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace velmora::app {

// The log file rotates to "<path>.1" (one generation) when a log state first
// opens it and finds it at least this big, or when a line it writes brings
// the file to this size. A state whose file was rotated away by another
// process opens the name again before its next line. The frame-trace log
// rotates the same way.
inline constexpr std::uint64_t kShellLogRotateBytes = 16u * 1024u * 1024u;

class ShellLogState {
 public:
  // Guards everything below; ShellLog holds it for a whole line.
  std::mutex mutex;
  // Empty means that nothing is logged.
  std::wstring path;
  // A stream window host copies every line to the frame-trace log, not only
  // the lines with trace keywords (also when `path` is empty).
  bool trace_every_line = false;

  // Both are called with `mutex` held. EnsureOpen also reopens the file when
  // the one under `path` is no longer the one held.
  void WriteLine(std::wstring_view message);
  void EnsureOpen();

 private:
  platform::UniqueFd file_;
  bool open_attempted_ = false;
  // Which file file_ is, to tell when the name has moved on to another.
  std::wstring held_path_;
  std::string held_utf8_path_;
  std::uint64_t held_device_ = 0;
  std::uint64_t held_inode_ = 0;
};

std::shared_ptr<ShellLogState> MakeShellLogState();
std::shared_ptr<ShellLogState> MakeShellLogState(std::wstring path);

// Nothing happens for an empty pointer. Never throws for a file problem.
void ShellLog(const std::shared_ptr<ShellLogState>& log, std::wstring_view message);
// UTF-8 messages (ill-formed bytes become U+FFFD).
void ShellLog(const std::shared_ptr<ShellLogState>& log, std::string_view message);

// Writes one line to the shared log of the install root through a short-lived
// log state; for lines written before (or without) a shell state.
void LogBeforeShellState(std::wstring_view message);

// Masks the values of token, password and SMS-code fields ("user_token=...",
// "password=...", "Bearer ...") so that a secret passed in by mistake never
// reaches a file.
std::wstring RedactSecrets(std::wstring_view message);

bool IsTraceKeywordLine(std::wstring_view message);
void WriteFrameTraceLine(std::wstring_view message);
// <executable's folder>/velmora_controller_app_frame_trace.log; empty when the
// executable's path cannot be read.
std::wstring FrameTraceLogPath();

std::wstring LogTimestamp();   // local time, "YYYY-MM-DD hh:mm:ss.mmm"
std::wstring LogPidPrefix();   // "[pid=N] "
// The whole line as it goes to the file, UTF-8, ending in "\r\n".
std::string FormatLogLine(std::wstring_view message);

}  // namespace velmora::app
