#pragma once
// Crash reports. Handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT
// run on an alternate stack (so a stack overflow is reported too) and an
// uncaught C++ exception ends in SIGABRT through std::terminate. Per crash
// two files appear in the report folder, both mode 0600:
//   <prefix><YYYYMMDD_hhmmss_mmm>_pid<N>.log  the note: process, thread,
//       executable, dump path, signal and faulting address and module
//   <prefix><...>.dmp  the faulting thread's registers, a backtrace and
//       /proc/self/maps
// Then the signal's default action runs: the process dies by that signal.
// The handler uses async-signal-safe calls only; everything it needs is
// prepared when it is installed.

#include <string>

namespace velmora::platform {

struct CrashReportSettings {
  std::string folder;       // created with its parents at crash time
  std::string executable;   // for the note; "(unknown)" when empty
  std::string file_prefix;  // e.g. "velmora_controller_app_crash_"
};

// Installs the handlers for the process (again: replaces the settings) and
// an alternate signal stack for the calling thread.
void InstallCrashHandler(const CrashReportSettings& settings);

// Gives the calling thread an alternate signal stack of its own, so that a
// stack overflow on it is reported as well. Threads without one still die
// by their signal, without a report when their stack is exhausted.
void EnsureCrashAlternateStack();

}  // namespace velmora::platform
