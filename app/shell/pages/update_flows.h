#pragma once
// The self-update as the shell runs it: one operation at a time (a check or
// a download), started on the user-interface thread, run on a worker, its
// result and progress posted back and applied while the operation and the
// sign-in are current.

#include <cstdint>
#include <memory>

#include <QPointer>

#include "app/shell/pages/update_download.h"
#include "app/shell/pages/update_progress_window.h"
#include "app/shell/pages/update_work.h"
#include "app/shell/shell_mailbox.h"

class QWidget;

namespace velmora::app {

struct ShellState;

struct UpdateResultMessage : ShellMessagePayload {
  ShellAppUpdateResult result;
};

struct UpdateProgressMessage : ShellMessagePayload {
  std::uint64_t session_generation = 0;
  std::uint64_t operation_id = 0;
  ShellAppUpdateProgress progress;
};

class UpdateController {
 public:
  explicit UpdateController(UpdateDownloadOptions download_options = {});
  ~UpdateController();

  // False when refused (exit, sign-out, an operation running) or when no
  // worker could start.
  bool StartUpdateCheck(QWidget* window, ShellState* state, bool manual);
  bool BeginDownload(QWidget* window, ShellState* state, ShellAppUpdateInfo update);
  void HandleUpdateResult(QWidget* window, ShellState* state, std::unique_ptr<UpdateResultMessage> message);
  void HandleUpdateProgress(QWidget* window, ShellState* state, std::unique_ptr<UpdateProgressMessage> message);
  // Sign-out: no operation, no silent check yet, no progress window.
  void ResetUpdateState(ShellState* state);

  UpdateProgressWindow* progress_window() const { return progress_window_.data(); }

 private:
  bool BeginOperation(QWidget* window, ShellState* state, const wchar_t* text, bool manual, std::uint64_t* id,
                      std::uint64_t* generation);
  void EndOperation(ShellState* state);
  void CloseProgressWindow(ShellState* state);

  UpdateDownloadOptions download_options_;
  QPointer<UpdateProgressWindow> progress_window_;
};

}  // namespace velmora::app
