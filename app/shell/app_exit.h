#pragma once
// The exit sequence: closing the window (close button, window manager,
// SIGTERM, the update installer) hides the thumbnail wall, starts the
// thumbnail shutdown and the background shutdown of every device window,
// counts what is pending, waits also for a device-window launch under way,
// and destroys the window exactly once, on the last completion.

#include "app/shell_state/shell_state.h"

class QWidget;

namespace velmora::app {

void BeginAppExit(QWidget* window, ShellState* state);
void FinishAppExitIfDone(QWidget* window, ShellState* state);
void OnAppExitCleanupComplete(QWidget* window, ShellState* state);
// A launch result arrived during the exit (its host is already handed to a
// shutdown and counted).
void OnAppExitLaunchWaitResolved(QWidget* window, ShellState* state);

// One pending clean-up finished: the thumbnail shutdown (with_resync) or a
// background shutdown of device windows. Goes to the exit, else to the
// sign-out, else resyncs the cards.
void DispatchCleanupCompletion(QWidget* window, ShellState* state, bool with_resync);

}  // namespace velmora::app
