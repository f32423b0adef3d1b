// Stand-in for the stream window host until it is built.

#include <cstdio>

#include "app/entry/roles.h"

namespace velmora::app {

int StreamWindowHostMain(int /*argc*/, char** /*argv*/) {
  std::fputs("velmora_controller_app: the stream window host is not part of this build yet\n",
             stderr);
  return 1;
}

}  // namespace velmora::app
