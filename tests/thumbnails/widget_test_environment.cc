#include "tests/thumbnails/widget_test_environment.h"

#include <cstdlib>
#include <utility>

namespace velmora::app::testing {

WidgetTestEnvironment::WidgetTestEnvironment(std::string name) : name_(std::move(name)) {
  argv_[0] = name_.data();
}

void WidgetTestEnvironment::SetUp() {
  ASSERT_TRUE(server_.Start()) << "Xvfb did not start";
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  app_ = std::make_unique<QApplication>(argc_, argv_);
}

void WidgetTestEnvironment::TearDown() {
  app_.reset();
  server_.Stop();
}

}  // namespace velmora::app::testing
