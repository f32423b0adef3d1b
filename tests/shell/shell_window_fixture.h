#pragma once
// A shell window in this process, on the test's own X server, with a
// private install root and runtime folder, against the local service
// executable. Message boxes are answered (and their texts kept); the
// first-login password dialog is answered with `first_password_`.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <QPointer>

#include "app/shell/shell_window.h"
#include "app/shell_state/shell_state.h"
#include "tests/controller_session/local_service_process.h"
#include "tests/support/temp_folder.h"

class QTimer;

namespace velmora::app::testing {

// A lease of the "month" plan for `device_id`, started a day ago, that
// ends `seconds_left` seconds from now.
nlohmann::json SeedLease(std::int64_t id, std::int64_t device_id, std::int64_t seconds_left);

// A seed with one account (phone 13800000001, password "pass-1234") and
// four devices: 101 and 102 leased in group "办公", 103 leased without a
// group, 104 without a lease.
nlohmann::json StandardSeed();

class ShellWindowTest : public ::testing::Test {
 protected:
  ShellWindowTest();
  ~ShellWindowTest() override;

  // Starts the local service with `seed` and writes shell.local.json for it.
  void StartService(const nlohmann::json& seed, const std::string& phone = "13800000001");
  // Opens the shell window (shown) with the parts given; the host
  // executable is the fake host unless the parts say otherwise.
  ShellWindow* OpenShell(ShellWindowParts parts = {});
  // As OpenShell, with a state the test prepared.
  ShellWindow* OpenShellWith(std::unique_ptr<ShellState> state, ShellWindowParts parts = {});
  ShellState& state() const { return *window_->state(); }
  ShellWindow* window() const { return window_.data(); }

  // Signs in with the seed's password; true once the dashboard shows.
  bool SignIn(const std::string& password = "pass-1234");

  static bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 20000);
  void Click(QWidget* widget) const;
  void ClickAt(int x, int y) const;
  void ClickRect(const ShellRect& rect) const;
  void Type(QWidget* widget, const std::string& utf8) const;
  // The texts of the message boxes answered so far.
  std::vector<std::wstring> boxes() const { return boxes_; }
  std::string Log() const;
  std::vector<std::string> HostArgs() const;  // the newest fake host's arguments
  std::vector<pid_t> HostPids() const;

  std::unique_ptr<LocalServiceProcess> service_;
  velmora::testing::TempFolder root_;
  velmora::testing::TempFolder runtime_;
  velmora::testing::TempFolder hosts_;
  std::string first_password_ = "first-pass-9";

 private:
  void AnswerModals();

  std::unique_ptr<velmora::testing::ScopedEnv> root_env_;
  std::unique_ptr<velmora::testing::ScopedEnv> runtime_env_;
  std::unique_ptr<velmora::testing::ScopedEnv> hosts_env_;
  QPointer<ShellWindow> window_;
  QTimer* modal_watch_ = nullptr;
  std::vector<std::wstring> boxes_;
};

}  // namespace velmora::app::testing
