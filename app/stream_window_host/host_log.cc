#include "app/stream_window_host/host_log.h"

#include <cstdlib>
#include <cstring>

#include "base/install_root.h"

namespace velmora::app::stream_window_host {

bool PerPassRenderLogRequested() {
  const char* value = std::getenv("VYKRTC_D3D12_VERBOSE_STEADY_STATE");
  return value != nullptr && value[0] != '\0' && std::strchr("TYty1", value[0]) != nullptr;
}

std::wstring FlattenLineBreaks(std::wstring_view text) {
  std::wstring flat(text);
  for (wchar_t& c : flat) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  return flat;
}

void WriteHostLogLineLocked(WindowState& state, std::wstring_view message) {
  if (!state.log) return;
  try {
    const std::wstring line = FlattenLineBreaks(message);
    std::lock_guard<std::mutex> lock(state.log->mutex);
    state.log->WriteLine(line);
  } catch (const std::exception&) {
    // Logging never fails its caller; the line is lost.
  }
}

void HostLog(const std::shared_ptr<WindowState>& state, std::wstring_view message) {
  if (!state) return;
  std::lock_guard<std::mutex> lock(state->state_mutex);
  WriteHostLogLineLocked(*state, message);
}

void HostLogIfPresent(const std::shared_ptr<WindowState>& state, const std::optional<std::wstring>& message) {
  if (message) HostLog(state, *message);
}

std::wstring HostLogFilePath() { return JoinPath(LogsDirectoryPath(), L"velmora_controller_app.log"); }

std::shared_ptr<ShellLogState> MakeHostLogSink(std::wstring path) {
  auto sink = MakeShellLogState(std::move(path));
  sink->trace_every_line = true;
  return sink;
}

}  // namespace velmora::app::stream_window_host
