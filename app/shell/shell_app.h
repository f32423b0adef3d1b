#pragma once
// The composition root of the shell role: the toolkit's application, the
// shell window with the thumbnail wall and the feature pages chosen here,
// and the event loop.

#include <memory>
#include <optional>
#include <string>

namespace velmora::app {

struct ShellState;
class ShellPageActions;
class ThumbnailWall;

// Runs the shell until its window is gone; the loop's exit code, or nothing
// when no window could be made (no display). Without page actions the
// account pages do nothing; without a wall the dashboard shows the stand-in
// cards.
std::optional<int> RunShellApplication(std::unique_ptr<ShellState> state,
                                       std::unique_ptr<ShellPageActions> page_actions = nullptr,
                                       std::unique_ptr<ThumbnailWall> thumbnail_wall = nullptr);

// Tells the user that another shell runs: a message box where a display
// exists, the standard error output always.
void ShowDuplicateShellNotice(const std::wstring& text, const std::wstring& caption);

// Whether the display the toolkit will open answers (an X or Wayland server
// that accepts a connection, or a platform that needs none).
bool HasDisplayEnvironment();

}  // namespace velmora::app
