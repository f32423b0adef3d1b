#include "tests/shell/pages/pages_window_fixture.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "app/shell/shell_controls.h"
#include "app/shell/shell_view.h"
#include "app/shell/stand_in_thumbnail_wall.h"
#include "app/shell/worker_threads.h"
#include "app/shell_state/create_shell_state.h"
#include "tests/support/file_contents.h"

namespace velmora::app::testing {

// Takes the desktop's URL opens so that no browser starts.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  explicit UrlRecorder(std::vector<std::string>* urls) : urls_(urls) {}
 public slots:
  void Open(const QUrl& url) { urls_->push_back(url.toString().toStdString()); }

 private:
  std::vector<std::string>* urls_;
};

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "shell_pages_window_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives as long as the test process
  QApplication::setQuitOnLastWindowClosed(false);
}

std::string Utc(long long offset) {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) + offset;
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

bool PressMenu(QMenu* menu, QAction* action) {
  if (action == nullptr || !action->isEnabled() || !action->isVisible()) return false;
  menu->setActiveAction(action);
  QTest::keyClick(menu, Qt::Key_Return);
  return true;
}

}  // namespace

ModalAnswer ChooseMenuItem(std::size_t index) {
  return [index](QWidget* modal, SeenModal&) {
    auto* menu = qobject_cast<QMenu*>(modal);
    if (menu == nullptr) return false;
    std::vector<QAction*> shown;
    for (QAction* action : menu->actions()) {
      if (action->isVisible()) shown.push_back(action);
    }
    return index < shown.size() && PressMenu(menu, shown[index]);
  };
}

ModalAnswer ChooseMenuItem(const std::wstring& text) {
  return [text](QWidget* modal, SeenModal&) {
    auto* menu = qobject_cast<QMenu*>(modal);
    if (menu == nullptr) return false;
    for (QAction* action : menu->actions()) {
      if (action->text().toStdWString() == text) return PressMenu(menu, action);
    }
    return false;
  };
}

ModalAnswer DismissMenu() {
  return [](QWidget* modal, SeenModal&) {
    auto* menu = qobject_cast<QMenu*>(modal);
    if (menu == nullptr) return false;
    QTest::keyClick(menu, Qt::Key_Escape);
    return true;
  };
}

ModalAnswer PressBoxButton(const std::wstring& button) {
  return [button](QWidget* modal, SeenModal&) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) return false;
    for (QAbstractButton* candidate : box->buttons()) {
      if (candidate->text().toStdWString() == button) {
        candidate->click();
        return true;
      }
    }
    return false;
  };
}

ModalAnswer TypeInPrompt(const std::wstring& text, bool accept) {
  return [text, accept](QWidget* modal, SeenModal&) {
    if (modal->objectName() != QLatin1String("VelmoraShellTextInputDialog")) return false;
    auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("text_input_edit"));
    if (edit == nullptr) return false;
    edit->setText(QString::fromStdWString(text));
    auto* button = modal->findChild<QPushButton*>(accept ? QStringLiteral("text_input_ok")
                                                         : QStringLiteral("text_input_cancel"));
    if (button == nullptr) return false;
    button->click();
    return true;
  };
}

ModalAnswer ChooseActivationPurpose(bool renew, bool accept) {
  return [renew, accept](QWidget* modal, SeenModal&) {
    if (modal->objectName() != QLatin1String("VelmoraShellActivationModeDialog")) return false;
    if (renew) modal->findChild<QRadioButton*>(QStringLiteral("activation_renew"))->click();
    modal->findChild<QPushButton*>(accept ? QStringLiteral("activation_next") : QStringLiteral("activation_cancel"))
        ->click();
    return true;
  };
}

// Marks a step that is not ready yet; the fixture keeps it for the next tick.
struct NotYet {};

ModalAnswer WhenDialog(const char* object_name, std::function<bool(QWidget* dialog)> ready,
                       std::function<void(QWidget* dialog)> act) {
  return [name = std::string(object_name), ready, act](QWidget* modal, SeenModal&) -> bool {
    if (modal->objectName().toStdString() != name) return false;
    if (!ready(modal)) throw NotYet{};
    act(modal);
    return true;
  };
}

ModalAnswer ChooseUploadFile(const std::string& path) {
  return [path](QWidget* modal, SeenModal&) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr) return false;
    dialog->selectFile(QString::fromStdString(path));
    QMetaObject::invokeMethod(dialog, "accept");
    return true;
  };
}

json PagesSeed() {
  json package = {{"id", 7},
                  {"name", "标准版"},
                  {"enabled", true},
                  {"available_count", -1},
                  {"enabled_plans", {"day", "month"}},
                  {"prices", {{"day", 12.5}, {"month", 299}}}};
  auto lease = [&](std::int64_t id, std::int64_t device, const char* cloud_no, const char* remark) {
    return json{{"id", id}, {"plan", "month"}, {"start_at", Utc(-86400)}, {"end_at", Utc(20 * 86400)},
                {"device", {{"id", device}, {"cloud_no", cloud_no}, {"remark", remark}}}, {"package", package}};
  };
  return json{
      {"accounts",
       {{{"phone", "13800000001"},
         {"password", "pass-1234"},
         {"password_set", true},
         {"tokens", json::array()},
         {"devices",
          {{{"id", 1}, {"cloud_no", "A1"}, {"remark", "主机"}, {"group_name", "工作"}},
           {{"id", 2}, {"cloud_no", "A2"}, {"remark", ""}, {"group_name", ""}},
           {{"id", 3}, {"cloud_no", "A3"}, {"remark", ""}, {"group_name", ""}, {"push_fail", true}},
           {{"id", 4}, {"cloud_no", "A4"}, {"remark", ""}, {"group_name", ""}}}},
         {"leases", {lease(11, 1, "A1", "主机"), lease(12, 2, "A2", ""), lease(13, 3, "A3", "")}},
         {"transfer_records", json::array()},
         {"groups", {"工作"}},
         {"files", {{{"id", 31}, {"file_name", "game.apk"}, {"file_size", 3}}}},
         {"orders", json::array()}},
        {{"phone", "13900000000"}, {"password", "other-pass"}, {"tokens", json::array()}}}},
      {"packages", {package}},
      {"activation_codes",
       {{{"code", "NEW-1"}, {"mode", "new"}, {"plan", "month"}, {"package_id", 7}},
        {{"code", "REN-1"}, {"mode", "renew"}, {"plan", "day"}, {"package_id", 7}}}},
      {"lease_auth_codes", {{{"code", "AQ-1"}, {"device_id", 77}, {"duration_seconds", 3600}, {"device_label", "借来的"}}}},
  };
}

PagesWindowTest::PagesWindowTest() : certificates_(local_service::MakeTestCertificates()) {
  EnsureApplication();
  config_folder_ = root_.path() / "src" / "headless_rtc_probe" / "config";
  fs::create_directories(config_folder_);
  fs::create_directories(root_.path() / "logs");
  fs::create_directories(root_.path() / "run");
  fs::permissions(root_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
  root_env_ = std::make_unique<velmora::testing::ScopedEnv>("VELMORA_NATIVE_ROOT", root_.path().c_str());
  data_env_ = std::make_unique<velmora::testing::ScopedEnv>("XDG_DATA_HOME", data_.path().c_str());
  runtime_env_ = std::make_unique<velmora::testing::ScopedEnv>("XDG_RUNTIME_DIR", (root_.path() / "run").c_str());
  ca_env_ = std::make_unique<velmora::testing::ScopedEnv>("VELMORA_CA_BUNDLE", certificates_.ca_cert.c_str());
  url_recorder_ = new UrlRecorder(&opened_urls_);
  for (const char* scheme : {"http", "https", "file", "javascript"}) {
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), url_recorder_, "Open");
  }
  modal_watch_ = new QTimer();
  QObject::connect(modal_watch_, &QTimer::timeout, [this] { AnswerModals(); });
  modal_watch_->start(20);
}

PagesWindowTest::~PagesWindowTest() {
  delete window_.data();
  delete modal_watch_;
  for (const char* scheme : {"http", "https", "file", "javascript"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  delete url_recorder_;
  service_.reset();
  local_service::RemoveTestCertificates(certificates_);
}

void PagesWindowTest::StartService(json seed) {
  local_service::LocalServiceOptions options;
  options.seed = std::move(seed);
  options.tls_cert_path = certificates_.server_cert;
  options.tls_key_path = certificates_.server_key;
  service_ = local_service::LocalService::Start(options);
  const json prefs = {{"api_base_url", service_->BaseUrl()},
                      {"phone", "13800000001"},
                      {"remember_password", false},
                      {"transport_mode", "direct"},
                      {"update_manifest_url", service_->BaseUrl() + "/app/windows/update.json"}};
  std::ofstream(config_folder_ / "shell.local.json") << prefs.dump();
}

ShellWindow* PagesWindowTest::OpenShell(UpdateDownloadOptions options) {
  ShellWindowParts parts;
  parts.thumbnail_wall = MakeStandInThumbnailWall();
  parts.page_actions = std::make_unique<FeaturePageActions>(std::move(options));
  parts.start_thread = [this](std::function<void()> body) {
    return !refuse_threads_ && StartDetachedThread(std::move(body));
  };
  parts.open_url = [this](const std::wstring& url) {
    return !refuse_urls_ && QDesktopServices::openUrl(QUrl(QString::fromStdWString(url)));
  };
  window_ = new ShellWindow(CreateShellState(), std::move(parts));
  window_->show();
  WaitFor([this] { return window_->isVisible(); }, 5000);
  return window_.data();
}

bool PagesWindowTest::SignIn() {
  ShellControls& controls = window_->controls();
  controls.password_edit->setText(QStringLiteral("pass-1234"));
  QTest::mouseClick(controls.login_button, Qt::LeftButton);
  // The silent update check that every sign-in starts has run its course.
  return WaitFor([this] {
    return window_ && state().active_view == kDashboardView && state().runtime->silent_update_checked &&
           !state().runtime->update_op_pending;
  });
}

json PagesWindowTest::LastBody(const std::string& path) {
  const auto requests = Seen(path);
  for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
    if (it->method == "POST") return json::parse(it->body, nullptr, false);
  }
  return json();
}

void PagesWindowTest::Fail(const std::string& path, int status, const std::string& body, int delay_ms) {
  local_service::Fault fault;
  fault.status = status;
  fault.body = body;
  fault.delay_ms = delay_ms;
  service_->faults().Set(path, fault);
}

void PagesWindowTest::Script(std::vector<ModalAnswer> answers) {
  for (ModalAnswer& answer : answers) script_.push_back(std::move(answer));
}

std::vector<std::wstring> PagesWindowTest::BoxTexts() const {
  std::vector<std::wstring> texts;
  for (const SeenModal& seen : seen_) {
    if (seen.kind == "box") texts.push_back(seen.text);
  }
  return texts;
}

void PagesWindowTest::RunTile(unsigned tile) {
  SetActivePage(window_, &state(), 5, [](QWidget* w, ShellState* s) { SyncShellControls(w, s); });
  LayoutShellWindow(window_, &state());
  ClickRect(state().frame.account_tile_rects[tile]);
}

void PagesWindowTest::ClickRect(const ShellRect& rect) {
  QTest::mouseClick(window_.data(), Qt::LeftButton, {},
                    QPoint(rect.left + rect.Width() / 2, rect.top + rect.Height() / 2));
}

bool PagesWindowTest::WaitFor(const std::function<bool()>& condition, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QTest::qWait(10);
  }
  return true;
}

std::string PagesWindowTest::Log() const {
  return velmora::testing::ReadFileBytes(root_.path() / "logs" / "velmora_controller_app.log");
}

void PagesWindowTest::AnswerModals() {
  QWidget* modal = QApplication::activePopupWidget();
  if (modal == nullptr) modal = QApplication::activeModalWidget();
  if (modal == nullptr || !modal->isVisible()) return;
  SeenModal seen;
  if (auto* menu = qobject_cast<QMenu*>(modal)) {
    seen.kind = "menu";
    for (QAction* action : menu->actions()) {
      if (!action->isVisible()) continue;
      seen.items.push_back(action->text().toStdWString());
      seen.ids.push_back(action->data().toUInt());
      seen.enabled.push_back(action->isEnabled());
    }
  } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    seen.kind = "box";
    seen.title = box->windowTitle().toStdWString();
    seen.text = box->text().toStdWString();
    seen.icon = static_cast<int>(box->icon());
    for (QAbstractButton* button : box->buttons()) seen.buttons.push_back(button->text().toStdWString());
  } else if (modal->objectName() == QLatin1String("VelmoraShellTextInputDialog")) {
    seen.kind = "prompt";
    seen.title = modal->windowTitle().toStdWString();
    if (auto* label = modal->findChild<QLabel*>()) seen.text = label->text().toStdWString();
  } else {
    seen.kind = "dialog";
    seen.title = modal->windowTitle().toStdWString();
  }
  if (script_.empty()) {
    // Unscripted: dismiss what can be dismissed so that a test never hangs.
    if (seen.kind == "menu") {
      QTest::keyClick(modal, Qt::Key_Escape);
    } else if (seen.kind == "box" || seen.kind == "prompt") {
      static_cast<QDialog*>(modal)->reject();
    } else {
      return;  // a dialog the test drives itself
    }
    seen_.push_back(std::move(seen));
    return;
  }
  bool handled = false;
  try {
    handled = script_.front()(modal, seen);
  } catch (const NotYet&) {
    return;
  }
  script_.pop_front();
  if (!handled) {
    ADD_FAILURE() << "the script's next step does not fit the " << seen.kind << " shown";
    script_.clear();
  }
  seen_.push_back(std::move(seen));
}

}  // namespace velmora::app::testing

#include "pages_window_fixture.moc"
