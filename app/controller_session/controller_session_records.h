#pragma once
// Plain records that cross from a controller session to its host: statuses,
// diagnostics lines and the results of the restart and switch preparations.

#include <string>

namespace velmora::app {

// kind: 0 loading, 1 bootstrap, 2 signaling, 3 negotiating, 4 live,
// 5 connected, 6 first frame, 7 failed, 8 taken over by another client,
// 9 edge error, 10 session error, 11 signaling receive error.
struct ControllerRuntimeStatus {
  int kind = 0;
  std::wstring message;
};

// kind: 0 worker and lease lines, 1 lifecycle lines ("[controller] ..."),
// 2 decoder direct statistics, 3 decoder key-frame statistics, 4 decoder summary.
struct ControllerDiagnosticsEvent {
  int kind = 0;
  std::wstring text;
};

struct ControllerRestartPrepareResult {
  bool had_resources_before = false;
  bool worker_joined = false;
  bool cleanup_attempted = false;
  bool resources_pending_after = false;
  bool ready_for_restart = false;
};

struct ControllerSwitchPrepareResult {
  bool had_active_session = false;
  bool signaling_close_requested = false;
  bool worker_joined = false;
  bool ready_for_restart = false;
};

}  // namespace velmora::app
