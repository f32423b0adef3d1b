#include "app/shell/worker_threads.h"

#include <system_error>
#include <thread>

namespace velmora::app {

bool StartDetachedThread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace velmora::app
