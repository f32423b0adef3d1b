// Stand-ins for the shell window until it is built: the shell role starts,
// takes its lock, creates and logs its state, then reports that it has no
// window.

#include <cstdio>

#include "app/entry/roles.h"
#include "app/foundation/text_conversion.h"
#include "app/shell_state/shell_state.h"

namespace velmora::app {

std::optional<int> RunShellWindow(std::unique_ptr<ShellState> state) {
  state.reset();
  std::fputs("velmora_controller_app: the shell window is not part of this build yet\n", stderr);
  return std::nullopt;
}

void ShowDuplicateShellMessage(const std::wstring& text, const std::wstring& caption) {
  std::fprintf(stderr, "%s: %s\n", WideToUtf8(caption).c_str(), WideToUtf8(text).c_str());
}

}  // namespace velmora::app
