#pragma once
// This process's threads as /proc/self/task lists them: tests check that a
// stop leaves none behind and that the threads a call started have ended.

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace velmora::testing {

// One listing; a thread that exits while it is read may end it early.
inline std::set<int> ListThreadIds() {
  std::set<int> ids;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ids.insert(std::stoi(it->path().filename().string()));
  }
  return ids;
}

inline int ThreadCount() { return static_cast<int>(ListThreadIds().size()); }

// A listing that the next one agrees with, so that no thread is missing
// from it for one that was exiting as it was read.
inline std::set<int> ThreadIds() {
  std::set<int> ids = ListThreadIds();
  for (;;) {
    std::set<int> again = ListThreadIds();
    if (again == ids) return ids;
    ids = std::move(again);
  }
}

}  // namespace velmora::testing
