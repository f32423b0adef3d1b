// Signing in, refreshing and signing out in a real window against the local
// service executable, and the faces of the window's self-drawn buttons.

#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <optional>

#include <QImage>
#include <QLineEdit>
#include <QTest>

#include "app/foundation/password_keeper.h"
#include "app/foundation/password_lookup.h"
#include "app/shell/shell_controls.h"
#include "app/shell_state/create_shell_state.h"
#include "platform/secret_store.h"
#include "app/shell/shell_view.h"
#include "app/shell/worker_threads.h"
#include "tests/shell/shell_window_fixture.h"
#include "tests/support/file_contents.h"
#include "tests/support/private_session_bus.h"

namespace velmora::app::testing {
namespace {

using nlohmann::json;

bool HasRequest(const json& requests, const std::string& path) {
  for (const json& request : requests) {
    if (request.value("path", "") == path) return true;
  }
  return false;
}

json FindRequest(const json& requests, const std::string& path) {
  for (const json& request : requests) {
    if (request.value("path", "") == path) return request;
  }
  return json::object();
}

QRgb PixelAt(QWidget* window, int x, int y) { return window->grab().toImage().pixel(x, y); }

TEST_F(ShellWindowTest, PasswordSignInShowsTheDashboard) {
  StartService(StandardSeed());
  OpenShell();
  EXPECT_EQ(state().active_view, kSignInView);
  EXPECT_EQ(window()->controls().phone_edit->text(), QStringLiteral("13800000001")) << "from the preferences";
  // The remember box is filled with the sign-in card's pink-white.
  QWidget* remember = window()->controls().remember_checkbox;
  EXPECT_EQ(PixelAt(remember, remember->width() - 1, 0), qRgb(0xFF, 0xF9, 0xFB));
  // Enter in the password edit presses the sign-in button.
  Type(window()->controls().password_edit, "pass-1234");
  QTest::keyClick(window()->controls().password_edit, Qt::Key_Return);
  ASSERT_TRUE(WaitFor([this] { return state().active_view == kDashboardView; }));

  EXPECT_EQ(state().status_text, L"登录成功，已进入工作台。");
  EXPECT_EQ(state().account.devices.size(), 4u);
  EXPECT_EQ(state().page_texts.device_list_title, L"全部设备(4)");
  EXPECT_GE(window()->width(), 980);
  const json requests = service_->Requests();
  const json login = FindRequest(requests, "/auth/login/password");
  ASSERT_FALSE(login.empty());
  EXPECT_FALSE(login["headers"].contains("Authorization")) << "no bearer on a sign-in";
  EXPECT_TRUE(HasRequest(requests, "/devices"));
  const std::string prefs = velmora::testing::ReadFileBytes(root_.path() / "src/headless_rtc_probe/config/shell.local.json");
  EXPECT_NE(prefs.find("\"last_device_id\": 101"), std::string::npos) << prefs;
  EXPECT_EQ(prefs.find("pass-1234"), std::string::npos) << "the password is not remembered";
  EXPECT_NE(Log().find("[shell] sms_login_ok phone=13800000001 devices=4"), std::string::npos);
  EXPECT_EQ(Log().find("pass-1234"), std::string::npos);

  // What the user sees: the sidebar, the active navigation item, the
  // device page's filter panel.
  QWidget* w = window();
  EXPECT_EQ(PixelAt(w, 6, 400), qRgb(246, 247, 249)) << "sidebar";
  const ShellRect& nav = state().frame.nav_item_rects[0];
  EXPECT_EQ(PixelAt(w, nav.left + 6, nav.top + nav.Height() / 2), qRgb(255, 242, 246)) << "active navigation item";
  const ShellRect& panel = state().frame.device_panel_rect;
  EXPECT_EQ(PixelAt(w, panel.left + 8, panel.bottom - 8), qRgb(251, 252, 254)) << "filter panel";
  EXPECT_FALSE(window()->controls().phone_edit->isVisible());
  EXPECT_TRUE(window()->controls().search_edit->isVisible());
}

// A keyring that answers only when the test lets it, as one behind an unlock
// prompt does.
class HeldKeyring : public platform::SecretStore {
 public:
  bool Store(const std::string&, const std::string&, std::string*) override { return true; }
  bool Remove(const std::string&, std::string*) override { return true; }
  std::optional<std::string> Lookup(const std::string&, std::string*) override {
    released_.wait(false);
    return std::string("pass-1234");
  }
  void Release() {
    released_ = true;
    released_.notify_all();
  }

 private:
  std::atomic<bool> released_{false};
};

// The field fills in when the keyring answers after the window is up, and
// the remembered password signs in; a password typed meanwhile stays.
TEST_F(ShellWindowTest, RememberedPasswordFillsInWhenTheKeyringAnswers) {
  StartService(StandardSeed());
  for (const bool typed_first : {false, true}) {
    SCOPED_TRACE(typed_first ? "typed first" : "field empty");
    // Outlives every lookup thread, whatever the test's outcome.
    static std::deque<HeldKeyring> keyrings;
    HeldKeyring* keyring = &keyrings.emplace_back();
    auto prepared = CreateShellState();
    prepared->prefs.remember_password = true;
    prepared->prefs.password_in_secret_store = true;
    prepared->prefs.saved_password.clear();
    prepared->password_lookup = std::make_unique<PasswordLookup>("key", PasswordVault{keyring, {}},
                                                              std::chrono::seconds(30), PasswordLookup::Callback{});
    OpenShellWith(std::move(prepared));
    QLineEdit* field = window()->controls().password_edit;
    EXPECT_TRUE(field->text().isEmpty());
    if (typed_first) field->setText(QStringLiteral("typed"));
    keyring->Release();
    ASSERT_TRUE(WaitFor([&] { return window()->state()->password_lookup == nullptr; }, 5000));
    if (typed_first) {
      EXPECT_EQ(field->text(), QStringLiteral("typed"));
      delete window();
      continue;
    }
    EXPECT_EQ(field->text(), QStringLiteral("pass-1234"));
    Click(window()->controls().login_button);
    EXPECT_TRUE(WaitFor([this] { return state().active_view == kDashboardView; }));
    delete window();
  }
}

// A keyring that never answers (its unlock prompt left open) holds neither
// the sign-in that remembers the password nor the saves after it: the
// secret waits on the keeper's worker while the window goes on.
TEST_F(ShellWindowTest, ASilentKeyringHoldsNeitherTheSignInNorLaterSaves) {
  velmora::testing::SilentSecretService locked_keyring;
  ASSERT_EQ(locked_keyring.failure(), "");
  StartService(StandardSeed());
  OpenShell();
  window()->controls().remember_checkbox->setChecked(true);
  Type(window()->controls().password_edit, "pass-1234");
  Click(window()->controls().login_button);
  // Well inside the D-Bus time-out a synchronous write would wait for.
  ASSERT_TRUE(WaitFor([this] { return state().active_view == kDashboardView; }, 15000));
  ASSERT_NE(DefaultPasswordVault().keeper, nullptr);
  EXPECT_TRUE(DefaultPasswordVault().keeper->Busy()) << "the secret is still on its way";
  const auto prefs_file = root_.path() / "src/headless_rtc_probe/config/shell.local.json";
  std::string prefs = velmora::testing::ReadFileBytes(prefs_file);
  EXPECT_NE(prefs.find("\"remember_password\": true"), std::string::npos) << prefs;
  EXPECT_EQ(prefs.find("pass-1234"), std::string::npos) << prefs;

  // Selecting a device saves the settings again, at once.
  const auto start = std::chrono::steady_clock::now();
  SelectDeviceAt(window(), &state(), 2, {});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  prefs = velmora::testing::ReadFileBytes(prefs_file);
  EXPECT_NE(prefs.find("\"last_device_id\": 103"), std::string::npos) << prefs;
}

TEST_F(ShellWindowTest, WrongPasswordShowsTheServiceTextAndStays) {
  StartService(StandardSeed());
  OpenShell();
  window()->controls().password_edit->setText(QStringLiteral("wrong"));
  Click(window()->controls().login_button);
  ASSERT_TRUE(WaitFor([this] { return !boxes().empty(); }));
  EXPECT_EQ(boxes().front(), L"手机号或密码错误");
  EXPECT_EQ(state().status_text, L"手机号或密码错误");
  EXPECT_EQ(state().page_texts.login_message, L"手机号或密码错误");
  EXPECT_EQ(state().active_view, kSignInView);
  EXPECT_TRUE(window()->controls().login_button->isEnabled());
  EXPECT_FALSE(state().runtime->sign_in_pending);

  // An empty password never reaches the service.
  window()->controls().password_edit->clear();
  Click(window()->controls().login_button);
  ASSERT_TRUE(WaitFor([this] { return boxes().size() == 2; }));
  EXPECT_EQ(boxes().back(), L"请输入登录密码。");
}

TEST_F(ShellWindowTest, SmsSignUpAsksForTheFirstPassword) {
  StartService(StandardSeed(), "13900000009");
  OpenShell();
  Click(window()->controls().sms_mode_button);
  EXPECT_EQ(state().login_mode, 1);
  EXPECT_TRUE(window()->controls().sms_code_edit->isVisible());
  EXPECT_FALSE(window()->controls().password_edit->isVisible());
  EXPECT_EQ(window()->controls().login_button->text(), QStringLiteral("短信登录 / 注册"));
  Click(window()->controls().send_code_button);
  EXPECT_EQ(state().status_text, L"验证码已发送，请留意短信。");
  Type(window()->controls().sms_code_edit, "135790");
  Click(window()->controls().login_button);
  ASSERT_TRUE(WaitFor([this] { return state().active_view == kDashboardView; }));
  EXPECT_EQ(state().status_text, L"密码设置成功，已进入工作台。");
  EXPECT_TRUE(state().runtime->password_set);
  const json set = FindRequest(service_->Requests(), "/auth/password/set");
  ASSERT_FALSE(set.empty());
  EXPECT_EQ(json::parse(set["body"].get<std::string>())["password"], first_password_);
  EXPECT_EQ(state().page_texts.device_list_empty_text, L"暂无设备");
}

TEST_F(ShellWindowTest, FaultedDeviceListFailsTheSignIn) {
  StartService(StandardSeed());
  service_->SetFault({{"path", "/devices"}, {"status", 503}, {"body", R"({"message":"设备服务维护中"})"}});
  OpenShell();
  window()->controls().password_edit->setText(QStringLiteral("pass-1234"));
  Click(window()->controls().login_button);
  ASSERT_TRUE(WaitFor([this] { return !boxes().empty(); }));
  EXPECT_EQ(boxes().front(), L"设备服务维护中");
  EXPECT_EQ(state().active_view, kSignInView);
  EXPECT_TRUE(state().runtime->session_token.empty());
}

TEST_F(ShellWindowTest, MalformedLeasesOnRefreshKeepTheLists) {
  StartService(StandardSeed());
  OpenShell();
  ASSERT_TRUE(SignIn());
  service_->SetFault({{"path", "/leases"}, {"status", 200}, {"body", R"({"items":[]})"}});
  Click(window()->controls().refresh_button);
  ASSERT_TRUE(WaitFor([this] { return !boxes().empty(); }));
  EXPECT_EQ(boxes().front(), L"租期列表返回格式异常。");
  EXPECT_EQ(state().status_text, L"租期列表返回格式异常。");
  EXPECT_EQ(state().account.devices.size(), 4u);
  EXPECT_EQ(state().account.leases.size(), 3u);
  EXPECT_FALSE(state().runtime->refresh_pending);
  EXPECT_TRUE(window()->controls().refresh_button->isEnabled());

  service_->ClearFaults();
  Click(window()->controls().refresh_button);
  ASSERT_TRUE(WaitFor([this] { return state().status_text == L"设备列表已刷新。"; }));
  EXPECT_NE(Log().find("[shell-refresh] command nav=0 inflight=0"), std::string::npos);
}

TEST_F(ShellWindowTest, ResultsArrivingAfterSignOutAreDropped) {
  StartService(StandardSeed());
  OpenShell();
  ASSERT_TRUE(SignIn());
  state().cloud_files.push_back({7, L"old.apk"});
  service_->SetFault({{"path", "/devices"}, {"delay_ms", 1500}});
  Click(window()->controls().refresh_button);
  ASSERT_TRUE(state().runtime->refresh_pending);
  Click(window()->controls().logout_button);
  ASSERT_TRUE(WaitFor([this] { return state().active_view == kSignInView; }));
  EXPECT_EQ(state().status_text, L"已退出账号。");
  // Nothing of the account is left for the next one.
  EXPECT_TRUE(state().account.devices.empty());
  EXPECT_TRUE(state().account.leases.empty());
  EXPECT_TRUE(state().account.transfer_records.empty());
  EXPECT_TRUE(state().cloud_files.empty());
  EXPECT_TRUE(state().runtime->session_token.empty());
  EXPECT_EQ(window()->controls().phone_edit->text(), QStringLiteral("13800000001"));
  // The refresh ends now and is dropped without a word.
  QTest::qWait(2500);
  EXPECT_EQ(state().active_view, kSignInView);
  EXPECT_EQ(state().status_text, L"已退出账号。");
  EXPECT_TRUE(boxes().empty());
  EXPECT_TRUE(state().account.devices.empty());
  const std::string log = Log();
  EXPECT_NE(log.find("[logout] begin stream_launch_pending=0 thumbnail_manager=0"), std::string::npos);
  EXPECT_NE(log.find("[logout] pending_cleanup_count=0 waiting_stream_launch=0"), std::string::npos);
}

// The device page as the user drives it: typing in the search box, the
// list tabs and the tool strip's selection buttons.
TEST_F(ShellWindowTest, SearchTabsAndMultiSelect) {
  StartService(StandardSeed());
  OpenShell();
  ASSERT_TRUE(SignIn());
  auto listed = [this] { return state().device_filter.filtered_indices; };
  // Typed as an input method commits it: the whole text at once.
  window()->controls().search_edit->setText(QStringLiteral("备用"));
  ASSERT_TRUE(WaitFor([&] { return listed() == std::vector<std::int32_t>{2}; }));
  EXPECT_EQ(state().page_texts.device_list_title, L"全部设备(1/4)");
  window()->controls().search_edit->clear();
  ASSERT_TRUE(WaitFor([&] { return listed().size() == 4; }));

  ClickRect(state().frame.list_tab_rects[1]);  // 授权: the devices with a running lease
  EXPECT_EQ(state().device_list_tab, kAuthorizedDevicesTab);
  EXPECT_EQ(listed(), (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(state().page_texts.device_list_title, L"授权设备(3/4)");
  ClickRect(state().frame.list_tab_rects[0]);
  ASSERT_EQ(listed().size(), 4u);

  // Select all, then invert, within what the search lists.
  window()->controls().search_edit->setText(QStringLiteral("办公"));
  ASSERT_TRUE(WaitFor([&] { return listed() == std::vector<std::int32_t>{0, 1}; }));
  ClickRect(state().frame.toolbar_item_rects[0]);
  EXPECT_TRUE(state().multi_select);
  EXPECT_EQ(state().selected_ids, (std::unordered_set<std::int64_t>{101, 102}));
  ClickRect(state().frame.toolbar_item_rects[1]);
  EXPECT_TRUE(state().selected_ids.empty());
  EXPECT_EQ(state().page_texts.device_list_title, L"全部设备(2/4)");
}

TEST_F(ShellWindowTest, WorkerThatCannotStartLeavesNothingBusy) {
  StartService(StandardSeed());
  ShellWindowParts parts;
  int refused = 0;
  parts.start_thread = [&refused](std::function<void()>) {
    ++refused;
    return false;
  };
  OpenShell(std::move(parts));
  window()->controls().password_edit->setText(QStringLiteral("pass-1234"));
  Click(window()->controls().login_button);
  EXPECT_EQ(refused, 1);
  EXPECT_FALSE(state().runtime->sign_in_pending);
  EXPECT_EQ(state().status_text, L"无法启动登录任务，请重试。");
  EXPECT_TRUE(window()->controls().login_button->isEnabled());
  Click(window()->controls().login_button);
  EXPECT_EQ(refused, 2) << "the next click tries again instead of 登录正在进行";
}

// Every self-drawn button in each state it has: the window background in
// the corners and in the last row and column, the border at the edges, the
// fill inside and the caption's colour. A pressed look needs the button
// enabled for the tabs and the send-code button; a disabled sign-in,
// refresh, sign-out or caption button looks disabled even when held down.
// A tab is active when it stands for the state's sign-in mode, and never
// without a state. There is no hover look.
TEST_F(ShellWindowTest, ButtonFacesInEveryState) {
  struct Case {
    const char* what;
    ShellButtonKind kind;
    const char* name;
    int login_mode;  // -1: the button has no state
    bool enabled;
    bool down;
    QRgb fill, border, text;
  };
  const QRgb accent = qRgb(255, 36, 66), accent_down = qRgb(217, 31, 57), white = qRgb(255, 255, 255);
  const QRgb soft_border = qRgb(236, 231, 238), grey_text = qRgb(184, 169, 175), tab_text = qRgb(154, 68, 88);
  const QRgb tinted = qRgb(255, 241, 244), plain_border = qRgb(229, 231, 236);
  const QRgb pressed_fill = qRgb(248, 250, 253), pressed_border = qRgb(219, 224, 232);
  const QRgb dark_text = qRgb(42, 35, 48), secondary_text = qRgb(116, 104, 127);
  const QRgb caption_off = qRgb(251, 244, 240), caption_off_border = qRgb(240, 229, 224);
  const Case cases[] = {
      {"sign-in", ShellButtonKind::kSignIn, "login_button", 0, true, false, accent, accent, white},
      {"sign-in pressed", ShellButtonKind::kSignIn, "login_button", 0, true, true, accent_down, accent_down, white},
      {"sign-in disabled", ShellButtonKind::kSignIn, "login_button", 0, false, false, qRgb(243, 194, 185),
       soft_border, grey_text},
      {"sign-in disabled, held", ShellButtonKind::kSignIn, "login_button", 0, false, true, qRgb(243, 194, 185),
       soft_border, grey_text},
      {"password tab active", ShellButtonKind::kModeTab, "password_mode_button", 0, true, false, accent, accent, white},
      {"password tab active pressed", ShellButtonKind::kModeTab, "password_mode_button", 0, true, true, accent_down,
       accent, white},
      {"sms tab inactive", ShellButtonKind::kModeTab, "sms_mode_button", 0, true, false, white, soft_border, tab_text},
      {"sms tab inactive pressed", ShellButtonKind::kModeTab, "sms_mode_button", 0, true, true, tinted, soft_border,
       tab_text},
      {"sms tab active", ShellButtonKind::kModeTab, "sms_mode_button", 1, true, false, accent, accent, white},
      {"password tab inactive", ShellButtonKind::kModeTab, "password_mode_button", 1, true, false, white, soft_border,
       tab_text},
      {"tab without a state", ShellButtonKind::kModeTab, "password_mode_button", -1, true, false, white, soft_border,
       tab_text},
      {"tab disabled, held", ShellButtonKind::kModeTab, "sms_mode_button", 0, false, true, white, soft_border,
       tab_text},
      {"send code", ShellButtonKind::kSendCode, "send_code_button", 1, true, false, white, soft_border,
       qRgb(123, 38, 57)},
      {"send code pressed", ShellButtonKind::kSendCode, "send_code_button", 1, true, true, tinted, soft_border,
       qRgb(123, 38, 57)},
      {"send code disabled, held", ShellButtonKind::kSendCode, "send_code_button", 1, false, true, white, soft_border,
       qRgb(123, 38, 57)},
      {"refresh", ShellButtonKind::kRefresh, "refresh_button", 0, true, false, white, plain_border, secondary_text},
      {"refresh pressed", ShellButtonKind::kRefresh, "refresh_button", 0, true, true, pressed_fill, pressed_border,
       secondary_text},
      {"refresh disabled, held", ShellButtonKind::kRefresh, "refresh_button", 0, false, true, qRgb(250, 251, 252),
       qRgb(234, 236, 241), grey_text},
      {"sign-out", ShellButtonKind::kLogout, "logout_button", 0, true, false, white, plain_border, dark_text},
      {"sign-out pressed", ShellButtonKind::kLogout, "logout_button", 0, true, true, pressed_fill, pressed_border,
       dark_text},
      {"sign-out disabled", ShellButtonKind::kLogout, "logout_button", 0, false, false, qRgb(255, 244, 247),
       soft_border, grey_text},
      {"minimise", ShellButtonKind::kMinimise, "minimize_button", 0, true, false, white, soft_border, dark_text},
      {"minimise pressed", ShellButtonKind::kMinimise, "minimize_button", 0, true, true, qRgb(255, 240, 244), accent,
       dark_text},
      {"minimise disabled", ShellButtonKind::kMinimise, "minimize_button", 0, false, false, caption_off,
       caption_off_border, grey_text},
      {"close", ShellButtonKind::kClose, "close_button", 0, true, false, white, soft_border, tab_text},
      {"close pressed", ShellButtonKind::kClose, "close_button", 0, true, true, qRgb(215, 84, 71),
       qRgb(215, 84, 71), white},
      {"close disabled, held", ShellButtonKind::kClose, "close_button", 0, false, true, caption_off,
       caption_off_border, grey_text},
  };
  const QRgb window_fill = qRgb(255, 249, 251);
  QFont font(QStringLiteral("Noto Sans CJK SC"));
  font.setPixelSize(28);  // strokes wide enough to hold the caption's own colour
  font.setWeight(QFont::Bold);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShellState shell_state;
    shell_state.login_mode = c.login_mode < 0 ? 0 : c.login_mode;
    const bool caption = c.kind == ShellButtonKind::kMinimise || c.kind == ShellButtonKind::kClose;
    ShellButton button(c.kind, caption ? QStringLiteral("\u00D7") : QStringLiteral("登录"), nullptr,
                       c.login_mode < 0 ? nullptr : &shell_state);
    button.setObjectName(QString::fromLatin1(c.name));
    button.setFont(font);
    button.resize(160, 48);
    button.setEnabled(c.enabled);
    button.setDown(c.down);
    const QImage face = button.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(face.size(), QSize(160, 48));
    auto at = [&face](int x, int y) { return face.pixel(x, y) & 0xFFFFFFu; };
    // The shape ends one pixel short of the face: its last row and column
    // show the window, the ones before them the border.
    EXPECT_EQ(at(0, 0), window_fill & 0xFFFFFFu) << "corner";
    bool last_row_clear = true, last_column_clear = true, bottom_border = false, right_border = false;
    for (int x = 0; x < 160; ++x) {
      last_row_clear = last_row_clear && at(x, 47) == (window_fill & 0xFFFFFFu);
      bottom_border = bottom_border || at(x, 46) == (c.border & 0xFFFFFFu);
    }
    for (int y = 0; y < 48; ++y) {
      last_column_clear = last_column_clear && at(159, y) == (window_fill & 0xFFFFFFu);
      right_border = right_border || at(158, y) == (c.border & 0xFFFFFFu);
    }
    EXPECT_TRUE(last_row_clear && last_column_clear);
    EXPECT_TRUE(bottom_border && right_border);
    EXPECT_EQ(at(80, 0), c.border & 0xFFFFFFu) << "top edge";
    EXPECT_EQ(at(80, 3), c.fill & 0xFFFFFFu) << "fill";
    // The sign-in button is a pill; the others have small corners.
    const QRgb near_corner = at(6, 3);
    if (c.kind == ShellButtonKind::kSignIn) {
      EXPECT_EQ(near_corner, window_fill & 0xFFFFFFu) << "pill end";
    } else {
      EXPECT_EQ(near_corner, c.fill & 0xFFFFFFu) << "small corner";
    }
    // The caption, centred, in its own colour.
    bool caption_found = false;
    for (int y = 8; y < 40 && !caption_found; ++y) {
      for (int x = 40; x < 120 && !caption_found; ++x) caption_found = at(x, y) == (c.text & 0xFFFFFFu);
    }
    EXPECT_TRUE(caption_found);
  }
}

// A refresh whose worker cannot start frees the refresh at once: the
// button is enabled with its idle text, the failure is shown, and the next
// click refreshes for real.
TEST_F(ShellWindowTest, RefreshWorkerThatCannotStartLeavesNothingBusy) {
  StartService(StandardSeed());
  ShellWindowParts parts;
  bool refuse = false;
  int refused = 0;
  parts.start_thread = [&refuse, &refused](std::function<void()> body) {
    if (!refuse) return StartDetachedThread(std::move(body));
    ++refused;
    return false;
  };
  OpenShell(std::move(parts));
  ASSERT_TRUE(SignIn());
  ShellButton* refresh = window()->controls().refresh_button;
  const std::size_t device_requests = [this] {
    std::size_t n = 0;
    for (const json& request : service_->Requests()) n += request.value("path", "") == "/devices";
    return n;
  }();

  refuse = true;
  Click(refresh);
  EXPECT_EQ(refused, 1);
  EXPECT_FALSE(state().runtime->refresh_pending);
  EXPECT_EQ(state().status_text, L"无法启动刷新任务，请重试。");
  EXPECT_TRUE(refresh->isEnabled());
  EXPECT_EQ(refresh->text(), QStringLiteral("刷新"));
  EXPECT_NE(Log().find("[shell-refresh] worker_start_failed"), std::string::npos);
  Click(refresh);
  EXPECT_EQ(refused, 2) << "the next click tries again instead of 刷新正在进行";

  refuse = false;
  Click(refresh);
  EXPECT_TRUE(state().runtime->refresh_pending);
  ASSERT_TRUE(WaitFor([this] { return state().status_text == L"设备列表已刷新。"; }));
  EXPECT_FALSE(state().runtime->refresh_pending);
  EXPECT_TRUE(refresh->isEnabled());
  std::size_t now = 0;
  for (const json& request : service_->Requests()) now += request.value("path", "") == "/devices";
  EXPECT_EQ(now, device_requests + 1) << "only the started refresh reached the service";
  EXPECT_TRUE(boxes().empty());
}

TEST_F(ShellWindowTest, ClosingWithNothingPendingDestroysTheWindowOnce) {
  StartService(StandardSeed());
  QPointer<ShellWindow> shell = OpenShell();
  shell->close();
  shell->close();
  ASSERT_TRUE(WaitFor([&shell] { return shell.isNull(); }, 5000));
  const std::string log = Log();
  EXPECT_NE(log.find("[app-exit] pending_cleanup_count=0 waiting_stream_launch=0\r\n"), std::string::npos);
  const std::size_t first = log.find("[app-exit] begin");
  EXPECT_EQ(log.find("[app-exit] begin", first + 1), std::string::npos) << "a second close is ignored";
  EXPECT_NE(log.find("[app-exit] finalize destroy_window"), std::string::npos);
  EXPECT_NE(log.find("[shell] WM_DESTROY"), std::string::npos);
}

}  // namespace
}  // namespace velmora::app::testing
