// The shell role's window: the shell window and its event loop.

#include "app/entry/roles.h"
#include "app/shell/shell_app.h"
#include "app/shell_state/shell_state.h"

namespace velmora::app {

std::optional<int> RunShellWindow(std::unique_ptr<ShellState> state) {
  return RunShellApplication(std::move(state));
}

void ShowDuplicateShellMessage(const std::wstring& text, const std::wstring& caption) {
  ShowDuplicateShellNotice(text, caption);
}

}  // namespace velmora::app
