#pragma once
// Crash reports of every role: installed first thing in main. The files go
// to <VELMORA_NATIVE_ROOT>/logs when the variable is set and not empty, else
// to the logs folder beside the executable; the install-root search is not
// used here, so a broken install still leaves its reports.

#include <string>

namespace velmora::app {

inline constexpr char kCrashFilePrefix[] = "velmora_controller_app_crash_";

// The folder both files go to (created when a crash happens).
std::wstring CrashReportFolder();

// Installs the crash handlers for the whole process.
void InstallCrashFilter();

}  // namespace velmora::app
