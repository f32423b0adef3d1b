/*
 * Gives the process's current thread count by counting the entries of /proc/self/task, one per
 * thread.
 */
#include "tests/controller_session/controller_test_support.h"

#include <filesystem>

namespace velmora::app::testing {

int ThreadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

}  // namespace velmora::app::testing
