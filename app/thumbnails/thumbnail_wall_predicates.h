#pragma once
// What the thumbnail code asks of the shell state before it does anything.

namespace velmora::app {

struct ShellState;
class ThumbnailShellLink;

// The dashboard is shown and a session token exists.
bool HasDashboardSession(const ShellState* state);
// The dashboard is shown on its device page.
bool IsDevicePageActive(const ShellState* state);
// True without a state, when the state says so, or when the window is.
bool IsShellMinimized(const ThumbnailShellLink* shell, const ShellState* state);
// The exit or a sign-out is cleaning up.
bool IsExitOrLogoutCleanupActive(const ShellState* state);

}  // namespace velmora::app
