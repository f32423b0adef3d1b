#include "app/foundation/shell_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "base/install_root.h"
#include "base/file_path.h"
#include "base/text_conversion.h"
#include "platform/write_all.h"

namespace velmora::app {
namespace {

constexpr std::array<std::wstring_view, 14> kTraceKeywords = {
    L"frame_submit",
    L"frame_render",
    L"render_failure",
    L"submit_rejected",
    L"stream_window_launch",
    L"stream_window_exit_observed",
    L"stream_window_close_observed",
    L"launching_stream_window",
    L"launched_stream_window",
    L"dropped_stale_stream_window_launch_result",
    L"thumb-diag",
    L"layout_diag",
    L"render_result",
    L"render_skip",
};

constexpr int kLogFileMode = 0600;

platform::UniqueFd OpenForAppend(const std::string& path) {
  return platform::UniqueFd(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLogFileMode));
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Several processes may find the same big file at once. The one that holds
// the file's lock and still finds it under its name moves it; the others
// then open the new file. `held` is any descriptor of the file looked at.
void RotateIfBig(const std::string& path, int held) {
  struct stat opened {};
  if (::fstat(held, &opened) != 0 || static_cast<std::uint64_t>(opened.st_size) < kShellLogRotateBytes) {
    return;
  }
  if (::flock(held, LOCK_EX) != 0) return;
  struct stat named {};
  if (::stat(path.c_str(), &named) == 0 && SameFile(opened, named)) {
    ::rename(path.c_str(), (path + ".1").c_str());  // replaces an older ".1"
  }
  ::flock(held, LOCK_UN);
}

void RotateIfBig(const std::string& path) {
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file) RotateIfBig(path, file.get());
}

bool IsKeyCharacter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
         c == L'_' || c == L'-';
}

bool EndsValue(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'&' || c == L',' ||
         c == L'"' || c == L'\'' || c == L';' || c == L']' || c == L'}';
}

// The trace file takes the very line the main log got, so the two agree to
// the millisecond and the line is formatted once.
void AppendFrameTrace(std::string_view line) {
  if (line.empty()) return;
  const std::wstring path = FrameTraceLogPath();
  if (path.empty()) return;
  const std::string utf8_path = WideToUtf8(path);
  platform::UniqueFd file = OpenForAppend(utf8_path);
  if (file && platform::WriteAll(file.get(), line)) RotateIfBig(utf8_path, file.get());
}

}  // namespace

void ShellLogState::EnsureOpen() {
  if (path.empty()) {
    open_attempted_ = true;
    return;
  }
  // Another process may have rotated the file away (renamed it to ".1")
  // since this one opened it, and a later rotation would replace that file,
  // lines and all: the file held must still be the one under the name.
  if (open_attempted_ && file_ && path == held_path_) {
    struct stat named {};
    if (::stat(held_utf8_path_.c_str(), &named) == 0 && named.st_dev == held_device_ &&
        named.st_ino == held_inode_) {
      return;
    }
  }
  const bool first = !open_attempted_;
  open_attempted_ = true;
  const std::string utf8_path = WideToUtf8(path);
  if (first) RotateIfBig(utf8_path);
  platform::UniqueFd opened = OpenForAppend(utf8_path);
  struct stat held {};
  if (!opened || ::fstat(opened.get(), &held) != 0) return;
  file_ = std::move(opened);
  held_path_ = path;
  held_utf8_path_ = utf8_path;
  held_device_ = held.st_dev;
  held_inode_ = held.st_ino;
}

void ShellLogState::WriteLine(std::wstring_view message) {
  if (path.empty()) {
    if (trace_every_line) AppendFrameTrace(FormatLogLine(message));
    return;
  }
  EnsureOpen();
  const std::string line = FormatLogLine(message);
  if (!file_) {
    if (trace_every_line) AppendFrameTrace(line);
    return;
  }
  if (line.empty()) return;
  const bool written = platform::WriteAll(file_.get(), line);
  if (trace_every_line || IsTraceKeywordLine(message)) AppendFrameTrace(line);
  // A descriptor that failed once is dropped; the next line opens afresh.
  if (!written) {
    file_.Reset();
    return;
  }
  // A process that runs for days must not grow the file without bound: the
  // writer whose line reaches the limit moves the file, and every writer
  // (this one included) finds the name moved before its next line.
  RotateIfBig(held_utf8_path_, file_.get());
}

std::shared_ptr<ShellLogState> MakeShellLogState() { return std::make_shared<ShellLogState>(); }

std::shared_ptr<ShellLogState> MakeShellLogState(std::wstring path) {
  auto state = MakeShellLogState();
  state->path = std::move(path);
  return state;
}

void ShellLog(const std::shared_ptr<ShellLogState>& log, std::wstring_view message) {
  if (!log) return;
  try {
    std::lock_guard<std::mutex> lock(log->mutex);
    log->WriteLine(message);
  } catch (const std::exception&) {
    // Logging never fails its caller (an allocation failure loses the line).
  }
}

void ShellLog(const std::shared_ptr<ShellLogState>& log, std::string_view message) {
  if (!log) return;
  ShellLog(log, std::wstring_view(Utf8ToWide(message)));
}

void LogBeforeShellState(std::wstring_view message) {
  auto log = MakeShellLogState(ShellLogFilePath());
  ShellLog(log, message);
}

std::wstring RedactSecrets(std::wstring_view message) {
  // A key that ends in one of these names a secret ("refresh_token=",
  // "new_password="), except for the few switches listed below.
  static constexpr std::array<std::wstring_view, 6> kSecretKeyEndings = {
      L"token=", L"password=", L"pwd=", L"sms_code=", L"credential=", L"Bearer ",
  };
  static constexpr std::array<std::wstring_view, 1> kSwitches = {L"use_pro_token"};
  std::wstring out(message);
  for (const auto ending : kSecretKeyEndings) {
    size_t pos = 0;
    while ((pos = out.find(ending, pos)) != std::wstring::npos) {
      const size_t value_begin = pos + ending.size();
      size_t key_begin = pos;
      while (key_begin > 0 && IsKeyCharacter(out[key_begin - 1])) --key_begin;
      const std::wstring_view key(out.data() + key_begin, value_begin - 1 - key_begin);
      bool is_switch = false;
      for (const auto name : kSwitches) is_switch = is_switch || key == name;
      size_t value_end = value_begin;
      while (value_end < out.size() && !EndsValue(out[value_end])) ++value_end;
      if (!is_switch && value_end > value_begin) {
        out.replace(value_begin, value_end - value_begin, L"***");
        value_end = value_begin + 3;
      }
      pos = value_end;
    }
  }
  return out;
}

bool IsTraceKeywordLine(std::wstring_view message) {
  for (const auto keyword : kTraceKeywords) {
    if (message.find(keyword) != std::wstring_view::npos) return true;
  }
  return false;
}

std::wstring FrameTraceLogPath() {
  const std::wstring exe = ExecutablePath();
  if (exe.empty()) return {};
  return WidePath(FileSystemPath(exe).parent_path() / "velmora_controller_app_frame_trace.log");
}

void WriteFrameTraceLine(std::wstring_view message) {
  if (!IsTraceKeywordLine(message)) return;
  AppendFrameTrace(FormatLogLine(message));
}

std::wstring LogTimestamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u",
                static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
                static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                static_cast<unsigned>(now.tv_nsec / 1000000));
  return Utf8ToWide(text);
}

std::wstring LogPidPrefix() {
  return L"[pid=" + std::to_wstring(static_cast<unsigned>(::getpid())) + L"] ";
}

std::string FormatLogLine(std::wstring_view message) {
  std::wstring line = LogTimestamp();
  line += L' ';
  line += LogPidPrefix();
  line += RedactSecrets(message);
  line += L"\r\n";
  return WideToUtf8(line);
}

}  // namespace velmora::app
