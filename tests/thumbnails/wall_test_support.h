#pragma once
// A signed-in dashboard state, a manager over fake cards and sessions, and
// the shell log read back, for the wall's tests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell_state/shell_state.h"
#include "app/thumbnails/thumbnail_manager.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "tests/thumbnails/wall_fakes.h"

namespace velmora::app::testing {

class WallFixture {
 public:
  // Devices 1..device_count, all on the dashboard's device page.
  explicit WallFixture(int device_count);

  ShellState& state() { return state_; }
  ShellThumbnailManager& manager() { return *manager_; }
  std::unique_ptr<ShellThumbnailManager>& manager_owner() { return manager_; }
  const std::shared_ptr<FakeShellLink>& shell() const { return shell_; }
  const std::shared_ptr<CardJournal>& journal() const { return journal_; }

  // Makes the slots of the given devices, each with a fake card and session;
  // the fixture keeps them beyond the slots' lives.
  void AddSlots(const std::vector<std::int64_t>& devices);
  FakeWallSession& session(std::int64_t device);
  FakeCard& card(std::int64_t device);
  ShellThumbnailSlotStartState& start(std::int64_t device);

  // The shell log's messages (without time and process), in order.
  std::vector<std::wstring> LogLines() const;
  std::vector<std::wstring> LogLinesWith(const std::wstring& prefix) const;
  bool WaitForLogLine(const std::wstring& prefix, std::chrono::milliseconds timeout) const;

 private:
  velmora::testing::TempFolder folder_;
  ShellState state_;
  std::shared_ptr<FakeShellLink> shell_ = std::make_shared<FakeShellLink>();
  std::shared_ptr<CardJournal> journal_ = std::make_shared<CardJournal>();
  std::map<std::int64_t, std::shared_ptr<FakeWallSession>> sessions_;
  std::map<std::int64_t, std::shared_ptr<FakeCard>> cards_;
  std::unique_ptr<ShellThumbnailManager> manager_;
};

// Gives the manager a runtime pool whose making of the shared runtime is
// slow: it sets `creating`, then holds until `release` is set.
void HoldSharedRuntimeMaking(ShellThumbnailManager& manager, std::atomic<bool>& creating, std::atomic<bool>& release);

using velmora::testing::WaitUntil;

}  // namespace velmora::app::testing
