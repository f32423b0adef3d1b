#include "app/shell/shell_app.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include "base/text_conversion.h"
#include "app/foundation/password_keeper.h"
#include "app/foundation/shell_preferences.h"
#include "app/shell/shell_view.h"
#include "app/shell/shell_window.h"
#include "app/shell/stand_in_thumbnail_wall.h"
#include "app/shell/stream_windows.h"
#include "app/shell/worker_threads.h"
#include "app/shell_state/shell_state.h"
#include "platform/display_connection.h"
#include "platform/termination_signals.h"
#include "platform/unique_fd.h"

namespace velmora::app {
namespace {

std::uint64_t SteadyNowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// SIGTERM, SIGINT and SIGHUP waiting on `signal_fd` run `close` on the loop
// of `context`; nothing when the descriptor could not be made.
std::unique_ptr<QSocketNotifier> OnTerminationSignal(const platform::UniqueFd& signal_fd, QObject* context,
                                                     std::function<void()> close) {
  if (!signal_fd.valid()) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(signal_fd.get(), QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, context,
                   [fd = signal_fd.get(), close = std::move(close)] {
                     platform::DrainTerminationSignals(fd);
                     close();
                   });
  return notifier;
}

// How long the end of the process waits for running workers.
constexpr std::chrono::milliseconds kWorkerExitWait{1500};

}  // namespace

bool HasDisplayEnvironment() { return platform::CheckDisplay().reachable; }

std::optional<int> RunShellApplication(std::unique_ptr<ShellState> state,
                                       std::unique_ptr<ShellPageActions> page_actions,
                                       std::unique_ptr<ThumbnailWall> thumbnail_wall) {
  // The toolkit aborts on a display it cannot open: ask first and end with
  // the failed window's exit code instead of a crash report.
  const platform::DisplayCheck display = platform::CheckDisplay();
  if (!display.reachable) {
    if (display.reason == "no_display") {
      std::fputs("velmora_controller_app: no display to show the shell on\n", stderr);
    } else {
      std::fprintf(stderr, "velmora_controller_app: cannot reach the display (%s)\n", display.detail.c_str());
    }
    return std::nullopt;
  }
  // SIGTERM, SIGINT and SIGHUP close the window like its close button: the
  // hosts are shut down and the files removed before the process ends.
  platform::UniqueFd termination = platform::OpenTerminationSignalFd();
  static int argc = 1;
  static char name[] = "velmora_controller_app";
  static char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  ShellWindowParts parts;
  parts.thumbnail_wall = thumbnail_wall ? std::move(thumbnail_wall) : MakeStandInThumbnailWall();
  parts.page_actions = std::move(page_actions);
  const auto workers = std::make_shared<WorkerTally>();
  parts.start_thread = [workers](std::function<void()> body) { return WorkerTally::Start(workers, std::move(body)); };
  const std::shared_ptr<ShellLogState> log = state->log;
  const std::uint64_t start_tick = state->runtime->start_tick;
  const std::uint64_t create_start = SteadyNowMs();
  auto* window = new ShellWindow(std::move(state), std::move(parts));
  const std::uint64_t created = SteadyNowMs();
  const std::uint64_t base = start_tick != 0 ? start_tick : create_start;
  ShellLog(log, L"[shell-startup] create_window_ex ms_total=" + std::to_wstring(MsSince(base, created)) +
                    L" rect_ms=0 create_ms=" + std::to_wstring(created - create_start) + L" hwnd=" +
                    std::to_wstring(static_cast<unsigned long long>(window->winId())));
  ShellLog(log, L"[shell-startup] create_window_returned ms_total=" + std::to_wstring(MsSince(base, SteadyNowMs())));

  std::unique_ptr<QSocketNotifier> signal_notifier = OnTerminationSignal(termination, window, [window] { window->close(); });
  window->show();
  const int code = QApplication::exec();
  signal_notifier.reset();
  // The window asked to be deleted as the loop ended; its state (and the
  // hosts' descriptors) go with it now.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // A worker may still be inside a transfer (an upload, an update download,
  // a payment query): the library clean-up of a normal end would run under
  // it and could crash. Everything of the shell's own is done by now, so
  // after a short wait the process ends here, without that clean-up.
  if (!workers->WaitIdle(kWorkerExitWait)) {
    ShellLog(log, L"[app-exit] workers_still_running end_without_library_cleanup=1");
    // The keeper's own end never runs after `_exit`: a remembered password
    // still on its way to the keyring gets the same bounded grace here.
    if (PasswordKeeper* keeper = DefaultPasswordVault().keeper) keeper->Finish();
    std::fflush(nullptr);
    ::_exit(code);
  }
  return code;
}

void ShowDuplicateShellNotice(const std::wstring& text, const std::wstring& caption) {
  std::fprintf(stderr, "%s: %s\n", WideToUtf8(caption).c_str(), WideToUtf8(text).c_str());
  if (!HasDisplayEnvironment()) return;
  static int argc = 1;
  static char name[] = "velmora_controller_app";
  static char* argv[] = {name, nullptr};
  // The signals were blocked before the lock was tried: without a
  // descriptor of its own the notice would outlive a kill, Ctrl+C or a
  // desktop logout. Each ends it as its OK button does.
  platform::UniqueFd termination = platform::OpenTerminationSignalFd();
  QApplication application(argc, argv);
  QMessageBox box(QMessageBox::Information, QString::fromStdWString(caption), QString::fromStdWString(text),
                  QMessageBox::Ok);
  const std::unique_ptr<QSocketNotifier> signal_notifier =
      OnTerminationSignal(termination, &box, [&box] { box.done(QMessageBox::Ok); });
  box.exec();
}

}  // namespace velmora::app
