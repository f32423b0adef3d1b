#pragma once
// Signing out: everything that works for the account stops (thumbnails,
// device windows, a launch under way, the feature pages' operations, any
// result on its way), then the shell forgets the account and shows the
// sign-in view. The clean-ups finish on other threads; the sign-out counts
// them and finishes with the last one.

#include "app/shell_state/shell_state.h"

class QWidget;

namespace velmora::app {

void BeginLogout(QWidget* window, ShellState* state, const ShellChangedCallback& on_finished,
                 const ShellChangedCallback& on_changed);
void OnLogoutCleanupComplete(QWidget* window, ShellState* state, const ShellChangedCallback& on_finished);
// A launch result arrived during the sign-out (its host is already handed to
// a shutdown and counted).
void ResumeLogoutAfterStreamLaunch(QWidget* window, ShellState* state, const ShellChangedCallback& on_finished);

}  // namespace velmora::app
