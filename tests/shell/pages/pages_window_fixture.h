#pragma once
// The real shell window on the test's own X server, signed in for real
// against an in-process local service over HTTPS (a CA made for the test),
// with the feature pages behind its seam. Menus, boxes and dialogs are
// answered from a script, one step per modal, and every modal seen is kept.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <QPointer>

#include "app/shell/pages/feature_page_actions.h"
#include "app/shell/shell_window.h"
#include "app/shell_state/shell_state.h"
#include "tests/support/temp_folder.h"
#include "tools/local_service/local_service.h"
#include "tools/local_service/test_certificates.h"

class QTimer;
class QWidget;

namespace velmora::app::testing {

// One modal the script met: a menu (its items), a box or a dialog.
struct SeenModal {
  std::string kind;  // "menu", "box", "prompt", "dialog"
  std::wstring title;  // box caption or dialog title
  std::wstring text;   // box text or prompt label
  std::vector<std::wstring> items;  // menu entries
  std::vector<unsigned> ids;        // menu command ids
  std::vector<bool> enabled;
  std::vector<std::wstring> buttons;  // box buttons
  int icon = 0;                       // QMessageBox::Icon
};

// One step of the script: true when it handled the modal it was shown.
using ModalAnswer = std::function<bool(QWidget* modal, SeenModal& seen)>;
// A step that acts on a dialog of that object name once `ready` holds for
// it (checked on every tick), e.g. to close the payment dialog when a
// condition is met.
ModalAnswer WhenDialog(const char* object_name, std::function<bool(QWidget* dialog)> ready,
                       std::function<void(QWidget* dialog)> act);

ModalAnswer ChooseMenuItem(std::size_t index);
ModalAnswer ChooseMenuItem(const std::wstring& text);
ModalAnswer DismissMenu();
ModalAnswer PressBoxButton(const std::wstring& button);
ModalAnswer TypeInPrompt(const std::wstring& text, bool accept = true);
ModalAnswer ChooseActivationPurpose(bool renew, bool accept = true);
ModalAnswer ChooseUploadFile(const std::string& path);

// Devices 1..4: 1 and 2 rented (1 "主机" in group "工作"), 3 rented and
// fails pushes, 4 without a lease.
nlohmann::json PagesSeed();

class PagesWindowTest : public ::testing::Test {
 protected:
  PagesWindowTest();
  ~PagesWindowTest() override;

  void StartService(nlohmann::json seed = PagesSeed());
  // The shell window, shown, with the feature pages and `options`.
  ShellWindow* OpenShell(UpdateDownloadOptions options = {});
  bool SignIn();

  ShellState& state() const { return *window_->state(); }
  ShellWindow* window() const { return window_.data(); }
  local_service::LocalService& service() { return *service_; }
  std::vector<local_service::RecordedRequest> Seen(const std::string& path) {
    return service_->requests().ForPath(path);
  }
  // The body of the last POST to the path.
  nlohmann::json LastBody(const std::string& path);
  void Fail(const std::string& path, int status, const std::string& body = "", int delay_ms = 0);

  // Queues answers; they are used in order by the modals that appear.
  void Script(std::vector<ModalAnswer> answers);
  bool ScriptDone() const { return script_.empty(); }
  const std::vector<SeenModal>& modals() const { return seen_; }
  std::vector<std::wstring> BoxTexts() const;

  void RunTile(unsigned tile);
  void ClickRect(const ShellRect& rect);
  static bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 20000);
  std::string Log() const;

  // URLs the desktop was asked to open.
  std::vector<std::string> opened_urls_;
  // When set, worker threads fail to start.
  bool refuse_threads_ = false;
  // When set, the desktop refuses to open any address (no browser).
  bool refuse_urls_ = false;

  velmora::testing::TempFolder root_;
  velmora::testing::TempFolder data_;
  std::filesystem::path config_folder_;

 private:
  void AnswerModals();

  local_service::TestCertificates certificates_;
  std::unique_ptr<local_service::LocalService> service_;
  std::unique_ptr<velmora::testing::ScopedEnv> root_env_;
  std::unique_ptr<velmora::testing::ScopedEnv> data_env_;
  std::unique_ptr<velmora::testing::ScopedEnv> runtime_env_;
  std::unique_ptr<velmora::testing::ScopedEnv> ca_env_;
  QPointer<ShellWindow> window_;
  QTimer* modal_watch_ = nullptr;
  QObject* url_recorder_ = nullptr;
  std::deque<ModalAnswer> script_;
  std::vector<SeenModal> seen_;
};

}  // namespace velmora::app::testing
