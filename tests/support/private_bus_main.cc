// The main of every test program: its tests, and every shell and device
// window they start, run on a session bus of their own. Without one, the
// toolkit's D-Bus library would autolaunch a bus that outlives the program
// under test, and on a desktop the tests would read and write the tester's
// own keyring.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/private_session_bus.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  // Listing the tests starts nothing, and a copy that a test started as a
  // second party stays on the test's bus.
  if (GTEST_FLAG_GET(list_tests) || velmora::testing::PrivateSessionBus::Inherited()) return RUN_ALL_TESTS();
  velmora::testing::PrivateSessionBus bus;
  if (!bus.failure().empty()) {
    std::fprintf(stderr, "no private session bus for the tests: %s\n", bus.failure().c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
