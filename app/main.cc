// The entry of every role: crash reports first, then the role that the
// first role switch on the command line names.

#include <string>

#include "app/entry/role_selection.h"
#include "app/entry/roles.h"
#include "app/foundation/crash_reports.h"

int main(int argc, char** argv, char** /*envp*/) {
  velmora::app::InstallCrashFilter();
  switch (velmora::app::SelectRole(argc, argv)) {
    case velmora::app::AppRole::kStreamWindowHost:
      return velmora::app::StreamWindowHostMain(argc, argv);
    case velmora::app::AppRole::kEnsureD3DCompilerRuntime: {
      std::wstring error;
      return velmora::app::EnsureD3DCompilerRuntime(error) ? 0 : 2;
    }
    case velmora::app::AppRole::kShell:
      break;
  }
  return velmora::app::ShellMain();
}
