#include "tests/presenters/gui_test_environment.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>
#include <memory>

#include "tests/support/xvfb_server.h"

namespace velmora::presenters::testing {

namespace {

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << "Xvfb did not start";
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    app_ = std::make_unique<QGuiApplication>(argc_, argv_);
  }
  void TearDown() override {
    app_.reset();
    server_.Stop();
  }
  QGuiApplication& app() { return *app_; }

 private:
  velmora::testing::XvfbServer server_;
  int argc_ = 1;
  char name_[16] = "presenter_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
};

GuiEnvironment* const environment =
    static_cast<GuiEnvironment*>(::testing::AddGlobalTestEnvironment(new GuiEnvironment));

}  // namespace

QGuiApplication& GuiApplication() { return environment->app(); }

}  // namespace velmora::presenters::testing
