#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "app/entry/roles.h"
#include "app/foundation/product_identity.h"
#include "app/foundation/shell_log.h"
#include "app/shell_state/create_shell_state.h"
#include "platform/single_instance_lock.h"
#include "platform/termination_signals.h"

namespace velmora::app {
namespace {

std::uint64_t NowMilliseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

int ShellMain() {
  // Before any thread exists (the keyring lookup of the state's creation
  // starts one, and GLib's D-Bus threads outlive it): every thread inherits
  // the block, and only the window's signal descriptor sees the signals.
  platform::BlockTerminationSignals();
  const std::uint64_t t0 = NowMilliseconds();
  const std::wstring exe = ExecutablePathOrUnknown();
  const std::wstring pid = std::to_wstring(static_cast<unsigned>(::getpid()));

  // Held until ShellMain returns, however it returns; the kernel drops it
  // when the process dies.
  std::string lock_error;
  auto instance = platform::SingleInstanceLock::TryAcquire(
      platform::SingleInstanceLock::DefaultPath(kShellInstanceName), &lock_error);
  if (!instance) {
    LogBeforeShellState(L"[startup] duplicate_shell_blocked pid=" + pid + L" exe=" + exe);
    ShowDuplicateShellMessage(kDuplicateShellText, kDuplicateShellCaption);
    return 0;
  }

  // The toolkit makes the process DPI aware and registers its window
  // classes itself; the two steps keep their places in the timing line.
  const std::uint64_t t1 = NowMilliseconds();
  const std::uint64_t t2 = NowMilliseconds();

  std::unique_ptr<ShellState> state = CreateShellState();
  state->runtime->start_tick = t0;
  const std::uint64_t t3 = NowMilliseconds();
  ShellLog(state->log, L"[startup] role=shell pid=" + pid + L" exe=" + exe +
                           L" state_created ms_total=" + std::to_wstring(t3 - t0) +
                           L" dpi_ms=" + std::to_wstring(t1 - t0) +
                           L" register_ms=" + std::to_wstring(t2 - t1));

  const std::optional<int> ended = RunShellWindow(std::move(state));
  if (!ended) return 1;
  return 0;
}

}  // namespace velmora::app
