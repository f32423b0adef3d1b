/*
 * Scans the arguments in order and lets the first role switch decide; unknown arguments are passed
 * over.
 */
#include "app/entry/role_selection.h"

#include <string_view>

namespace velmora::app {

AppRole SelectRole(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    // Building a string_view from a null pointer is undefined, so null entries are skipped.
    if (argv[i] == nullptr) continue;
    const std::string_view argument = argv[i];
    if (argument == "--stream-window-host" || argument == "--stream-popup") {
      return AppRole::kStreamWindowHost;
    }
    if (argument == "--ensure-d3dcompiler-runtime") return AppRole::kEnsureD3DCompilerRuntime;
  }
  return AppRole::kShell;
}

}  // namespace velmora::app
