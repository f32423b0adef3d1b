#pragma once
// The card window tests' process: its own X server and a QApplication on
// the test's main thread, made before the first test and ended after the
// last.

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>

#include "tests/support/xvfb_server.h"

namespace velmora::app::testing {

class WidgetTestEnvironment : public ::testing::Environment {
 public:
  // `name` is the application's argv[0].
  explicit WidgetTestEnvironment(std::string name);

  void SetUp() override;
  void TearDown() override;

 private:
  velmora::testing::XvfbServer server_;
  std::string name_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<QApplication> app_;
};

}  // namespace velmora::app::testing
