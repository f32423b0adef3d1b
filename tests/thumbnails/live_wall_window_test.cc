// The shell window with the live wall against the local service executable,
// on the test's own X server: cards show their device's live picture, badges
// and the selection ring, the wall follows scrolling and page switches, and
// sign-out and exit leave no session open at the service.

#include <dirent.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "base/text_conversion.h"
#include "app/presenters/video_surface_window.h"
#include "app/shell/logic/shell_dpi.h"
#include "app/shell/pages/feature_page_actions.h"
#include "app/shell/shell_view.h"
#include "app/shell/shell_controls.h"
#include "app/thumbnails/card_geometry.h"
#include "app/thumbnails/live_thumbnail_wall.h"
#include "app/thumbnails/thumbnail_manager.h"
#include "app/thumbnails/thumbnail_preview.h"
#include "tests/shell/shell_window_fixture.h"
#include "tests/support/file_contents.h"
#include "tools/local_service/peer/device_colour.h"

namespace velmora::app::testing {
namespace {

// The names of this process's threads.
std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      names.push_back(name);
    }
    ::closedir(tasks);
  }
  return names;
}

// Threads apart from the toolkit's pool, whose idle threads painting may
// have woken and which leave on their own time-out, and apart from those
// that the first use of the session bus starts for the life of the process:
// the D-Bus threads of the toolkit and of GLib, and the password keeper's.
int ThreadCount() {
  static const std::set<std::string> kLeaveOnTheirOwnOrNever = {"Thread (pooled)", "QDBusConnection", "gmain",
                                                                 "gdbus", "password-keep"};
  int count = 0;
  for (const std::string& name : ThreadNames()) count += kLeaveOnTheirOwnOrNever.contains(name) ? 0 : 1;
  return count;
}

std::string ThreadList() {
  std::string list;
  for (const std::string& name : ThreadNames()) list += name + ";";
  return list;
}

nlohmann::json EdgeSessions(const LocalServiceProcess& service);

int OpenSockets(const LocalServiceProcess& service) {
  const auto sessions = EdgeSessions(service);
  return sessions.is_object() ? sessions.value("open_sockets", -1) : -1;
}

nlohmann::json EdgeSessions(const LocalServiceProcess& service) {
  return nlohmann::json::parse(service.Call("GET", "/test/edge/sessions").body, nullptr, false);
}

void SetEdgeFault(const LocalServiceProcess& service, std::int64_t device, const std::string& fault) {
  service.Call("POST", "/test/edge/thumbnail-fault", nlohmann::json{{"device_id", device}, {"fault", fault}}.dump());
}

bool Near(QRgb pixel, std::uint32_t argb) {
  const int tolerance = 40;  // the stream is YUV 4:2:0 and scaled
  return std::abs(qRed(pixel) - static_cast<int>((argb >> 16) & 0xff)) <= tolerance &&
         std::abs(qGreen(pixel) - static_cast<int>((argb >> 8) & 0xff)) <= tolerance &&
         std::abs(qBlue(pixel) - static_cast<int>(argb & 0xff)) <= tolerance;
}

constexpr std::int64_t kUnleased = 113;
constexpr std::int64_t kRenewing = 114;    // three days left: a renewal is due
constexpr std::int64_t kAuthorised = 115;  // lent to this account by another
constexpr std::size_t kDevices = 15;
constexpr int kStreams = 14;

// Devices 101-112 leased for twenty days, and the three above.
nlohmann::json WallSeed() {
  nlohmann::json seed = StandardSeed();
  nlohmann::json& account = seed["accounts"][0];
  account["devices"] = nlohmann::json::array();
  account["leases"] = nlohmann::json::array();
  for (std::int64_t id = 101; id < 101 + static_cast<std::int64_t>(kDevices); ++id) {
    account["devices"].push_back(
        {{"id", id}, {"cloud_no", "VM-" + std::to_string(id)}, {"group_name", ""}, {"remark", ""}});
    if (id != kUnleased)
      account["leases"].push_back(SeedLease(id, id, (id == kRenewing ? 3 : 20) * 86400));
  }
  // The renewal due is offered in its package's plans.
  const nlohmann::json package = {{"id", 7},          {"name", "标准版"},
                                  {"enabled", true},  {"available_count", -1},
                                  {"enabled_plans", {"day", "month"}},
                                  {"prices", {{"day", 12.5}, {"month", 299}}}};
  seed["packages"] = nlohmann::json::array({package});
  for (nlohmann::json& lease : account["leases"]) {
    if (lease["device"]["id"] != kRenewing) continue;
    lease["package"] = package;
    lease["device"]["cloud_no"] = "VM-" + std::to_string(kRenewing);
  }
  account["transfer_records"] = nlohmann::json::array({{{"id", 901},
                                                        {"mode", "authorize"},
                                                        {"direction", "incoming"},
                                                        {"device_id", kAuthorised},
                                                        {"lease_id", kAuthorised},
                                                        {"source_phone", "13900000000"},
                                                        {"target_phone", "13800000001"},
                                                        {"authorize_active", true}}});
  return seed;
}

// The share of `picture`'s pixels near `argb`.
double Share(const QImage& picture, std::uint32_t argb) {
  if (picture.isNull()) return 0;
  int hits = 0, samples = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      ++samples;
      hits += Near(picture.pixel(x, y), argb) ? 1 : 0;
    }
  }
  return samples == 0 ? 0 : static_cast<double>(hits) / samples;
}

// A popup menu the shell showed: its object name and visible entries.
struct SeenMenu {
  std::string name;
  std::vector<std::wstring> items;
};

// Which entry of a popup menu to take; null dismisses the menu.
using MenuChoice = std::function<QAction*(QMenu*)>;

MenuChoice Entry(const std::wstring& text) {
  return [text](QMenu* menu) -> QAction* {
    for (QAction* action : menu->actions()) {
      if (action->isVisible() && action->text().toStdWString() == text) return action;
    }
    return nullptr;
  };
}

MenuChoice FirstEntry() {
  return [](QMenu* menu) -> QAction* {
    for (QAction* action : menu->actions()) {
      if (action->isVisible() && !action->isSeparator() && action->isEnabled()) return action;
    }
    return nullptr;
  };
}

class LiveWallWindowTest : public ShellWindowTest {
 protected:
  LiveWallWindowTest() {
    // Menus and text prompts run event loops of their own: they are answered
    // from a timer, as a user would.
    menu_watch_ = new QTimer();
    QObject::connect(menu_watch_, &QTimer::timeout, [this] { AnswerMenusAndPrompts(); });
    menu_watch_->start(20);
  }
  ~LiveWallWindowTest() override { delete menu_watch_; }

  // The shell as the program builds it: the feature pages and the live wall.
  void OpenLiveShell(const nlohmann::json& seed = WallSeed(),
                     presenters::PresenterKind kind = presenters::PresenterKind::kSoftware,
                     const std::function<void()>& before_sign_in = {}) {
    StartService(seed);
    if (before_sign_in) before_sign_in();
    ShellWindowParts parts;
    parts.thumbnail_wall = MakeLiveThumbnailWall(kind);
    parts.page_actions = std::make_unique<FeaturePageActions>();
    parts.open_url = [this](const std::wstring& url) {
      opened_urls_.push_back(url);
      return true;
    };
    OpenShell(std::move(parts));
    baseline_threads_ = ThreadCount();
    ASSERT_TRUE(SignIn());
  }

  void AnswerMenusAndPrompts() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible()) continue;
      if (auto* menu = qobject_cast<QMenu*>(top)) {
        SeenMenu seen{menu->objectName().toStdString(), {}};
        for (QAction* action : menu->actions()) {
          if (action->isVisible() && !action->isSeparator()) seen.items.push_back(action->text().toStdWString());
        }
        menus_.push_back(std::move(seen));
        QAction* chosen = nullptr;
        if (!menu_choices_.empty()) {
          chosen = menu_choices_.front()(menu);
          menu_choices_.pop_front();
        }
        if (chosen != nullptr) {
          menu->setActiveAction(chosen);
          QTest::keyClick(menu, Qt::Key_Return);
        } else {
          QTest::keyClick(menu, Qt::Key_Escape);
        }
        return;
      }
      if (top->objectName() == QLatin1String("VelmoraShellTextInputDialog")) {
        auto* edit = top->findChild<QLineEdit*>(QStringLiteral("text_input_edit"));
        auto* ok = top->findChild<QPushButton*>(QStringLiteral("text_input_ok"));
        if (edit != nullptr && ok != nullptr) {
          prompts_.push_back(edit->text().toStdWString());
          edit->setText(QString::fromStdWString(prompt_answer_));
          ok->click();
        }
        return;
      }
    }
  }

  // A left click where the X server would deliver it: to the widget under
  // the point (a card's host where its shape covers the point), from there
  // up to the window.
  void UserClick(const QPoint& at) const {
    QTest::mouseClick(window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
  }
  // A left click on a window of the OpenGL presenter, at a point of the
  // shell window: the X server gives it to that native window, where the
  // host's shape leaves it open.
  bool ClickVideoWindow(const QPoint& at) const {
    const QPoint global = window()->mapToGlobal(at);
    for (QWindow* candidate : QGuiApplication::allWindows()) {
      auto* surface = dynamic_cast<presenters::VideoSurfaceWindow*>(candidate);
      if (surface == nullptr || !surface->isVisible()) continue;
      const QPoint local = surface->mapFromGlobal(global);
      if (!QRect(QPoint(0, 0), surface->size()).contains(local)) continue;
      QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, local);
      return true;
    }
    return false;
  }
  static QPoint Centre(const ShellRect& r) { return {r.left + r.Width() / 2, r.top + r.Height() / 2}; }

  // The card the wall keeps for `device`, or null.
  std::shared_ptr<ShellThumbnailPreview> Card(std::int64_t device) const {
    const ShellThumbnailManager* manager = state().runtime->thumbnail_manager;
    if (manager == nullptr) return nullptr;
    const auto found = manager->device_slots.find(device);
    if (found == manager->device_slots.end() || !found->second) return nullptr;
    const auto card = std::dynamic_pointer_cast<ShellThumbnailCard>(found->second->card);
    return card ? card->preview() : nullptr;
  }
  ShellThumbnailPreview::Counters Counters(std::int64_t device) const {
    const auto card = Card(device);
    return card ? card->counters() : ShellThumbnailPreview::Counters{};
  }
  bool CardShown(std::int64_t device) const {
    const auto card = Card(device);
    return card && card->host_widget() != nullptr && card->host_widget()->isVisible() &&
           card->preview_widget() != nullptr && card->preview_widget()->isVisible();
  }

  // Over a second and a half the device's frames keep arriving but none is
  // drawn.
  ::testing::AssertionResult FramesArriveUndrawn(std::int64_t device) {
    const ShellThumbnailPreview::Counters before = Counters(device);
    QTest::qWait(1500);
    const ShellThumbnailPreview::Counters after = Counters(device);
    if (after.submit_count < before.submit_count + 5) {
      return ::testing::AssertionFailure() << device << ": frames stopped arriving (" << before.submit_count
                                           << " -> " << after.submit_count << ")";
    }
    if (after.presented_count != before.presented_count) {
      return ::testing::AssertionFailure() << device << ": drawn while out of sight (" << before.presented_count
                                           << " -> " << after.presented_count << ")";
    }
    return ::testing::AssertionSuccess();
  }

  // The card draws again and its picture on screen changes.
  bool DrawsAndMoves(std::int64_t device) {
    const std::uint64_t presented = Counters(device).presented_count;
    if (!WaitFor([&] { return Counters(device).presented_count > presented + 2; }, 20000)) return false;
    const QImage before = CardPicture(IndexOf(device));
    return WaitFor([&] { return CardPicture(IndexOf(device)) != before; }, 10000);
  }

  std::size_t IndexOf(std::int64_t device) const {
    const auto& devices = state().account.devices;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (devices[i].id == device) return i;
    }
    return devices.size();
  }

  ShellRect PictureRect(std::size_t index) const {
    const auto& rects = state().preview_rects_by_device;
    return index < rects.size() ? rects[index] : ShellRect{};
  }

  // The card's picture lies wholly inside the list's viewport.
  bool Shown(std::int64_t device) const {
    const ShellRect r = PictureRect(IndexOf(device));
    const ShellRect& view = state().device_viewport_rect;
    return !r.IsEmpty() && r.top >= view.top && r.bottom <= view.bottom;
  }

  QImage Grab(const ShellRect& r) const {
    if (r.IsEmpty()) return {};
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(window()->winId(), r.left, r.top, r.Width(), r.Height()).toImage();
  }

  // What the X server shows of card `index`'s picture.
  QImage CardPicture(std::size_t index) const { return Grab(PictureRect(index)); }

  // The unit of the cards' chrome: the layout's, in logical pixels.
  std::int32_t Dpi() const { return LayoutScaleDpi(state()); }

  ShellRect BadgeRect(std::int64_t device) const {
    return CardBadgeRect(PictureRect(IndexOf(device)), Dpi(), 2);
  }

  // The share of the badge pill's left end (clear of its text) in `argb`.
  double BadgeEndShare(std::int64_t device, std::uint32_t argb) const {
    const ShellRect pill = BadgeRect(device);
    const std::int32_t inset = ScaleForDpi(5, Dpi());
    return Share(
        Grab({pill.left + inset, pill.top + inset, pill.left + 2 * inset, pill.bottom - inset}),
        argb);
  }

  // The share of white (the badge's text) where the badge goes: the footer
  // under it is dark.
  double BadgeTextShare(std::int64_t device) const {
    return Share(Grab(BadgeRect(device)), 0xffffffffu);
  }

  // The share of the ring's left side, beside the picture, in the ring's red.
  double RingShare(std::int64_t device) const {
    const ShellRect picture = PictureRect(IndexOf(device));
    const ShellRect ring = CardRingRect(picture, Dpi());
    return Share(
        Grab({ring.left, picture.top + picture.Height() / 4, ring.left + CardRingWidth(Dpi()) - 1,
              picture.top + picture.Height() * 3 / 4}),
        0xffff2442u);
  }

  // The share of the picture's middle that has the device's colour.
  double ColourShare(std::size_t index, std::int64_t device) const {
    const ShellRect r = PictureRect(index);
    if (r.Width() < 8 || r.Height() < 8) return 0;
    const ShellRect middle{r.left + r.Width() / 4, r.top + r.Height() / 4, r.right - r.Width() / 4,
                           r.bottom - r.Height() / 4};
    return Share(Grab(middle), local_service::DeviceBackgroundArgb(device));
  }

  bool Live(std::int64_t device) const { return ColourShare(IndexOf(device), device) >= 0.5; }

  // Every leased card in view shows its own device's colour.
  bool ShownCardsLive() const {
    int shown = 0;
    for (const auto& device : state().account.devices) {
      if (device.id == kUnleased || !Shown(device.id)) continue;
      ++shown;
      if (!Live(device.id)) return false;
    }
    return shown > 0;
  }

  std::string Shares() const {
    std::string text;
    for (const auto& device : state().account.devices) {
      if (Shown(device.id))
        text += std::to_string(device.id) + "=" +
                std::to_string(ColourShare(IndexOf(device.id), device.id)) + " ";
    }
    return text;
  }

  // A wheel turn over the device list; negative scrolls down.
  void Wheel(int notches) {
    const ShellRect r = state().device_viewport_rect;
    const QPointF at(r.left + r.Width() / 2.0, r.top + r.Height() / 2.0);
    QWheelEvent event(at, window()->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(window(), &event);
  }

  std::size_t Count(const std::string& text) const { return velmora::testing::CountOccurrences(Log(), text); }

  // The devices whose cards logged a change to `suspended` after `from` in
  // the log.
  std::set<std::int64_t> SuspendLogged(std::size_t from, bool suspended) const {
    const std::string log = Log().substr(std::min(from, Log().size()));
    const std::regex line(std::string(R"(\[thumb-preview\] suspend_state device_id=(\d+) [^\n]* suspended=)") +
                          (suspended ? "1" : "0"));
    std::set<std::int64_t> devices;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
      devices.insert(std::stoll((*it)[1].str()));
    }
    return devices;
  }

  std::set<std::int64_t> AllDevices() const {
    std::set<std::int64_t> devices;
    for (const auto& device : state().account.devices) devices.insert(device.id);
    return devices;
  }

  // The four corners of the card's picture, outside its rounded shape, show
  // the card's white body and no video.
  ::testing::AssertionResult CornersRound(std::int64_t device) const {
    const ShellRect p = PictureRect(IndexOf(device));
    const ShellRect corners[] = {{p.left, p.top, p.left + 2, p.top + 2},
                                 {p.right - 2, p.top, p.right, p.top + 2},
                                 {p.left, p.bottom - 2, p.left + 2, p.bottom},
                                 {p.right - 2, p.bottom - 2, p.right, p.bottom}};
    for (const ShellRect& corner : corners) {
      const double white = Share(Grab(corner), 0xffffffffu);
      if (white < 1.0) {
        return ::testing::AssertionFailure() << device << ": corner at " << corner.left << "," << corner.top
                                             << " is " << white << " white";
      }
    }
    return ::testing::AssertionSuccess();
  }

  // The card's picture lies wholly outside the list's viewport.
  bool OutOfSight(std::int64_t device) const {
    const ShellRect r = PictureRect(IndexOf(device));
    const ShellRect& view = state().device_viewport_rect;
    return r.IsEmpty() || r.bottom <= view.top || r.top >= view.bottom;
  }

  // The most starts in flight any dispatch reported.
  int MostStartsInFlight() const {
    const std::string log = Log();
    const std::regex line(R"(\[thumb-scheduler\] dispatch_end pending=\d+ inflight=(\d+))");
    int most = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it) {
      most = std::max(most, std::stoi((*it)[1].str()));
    }
    return most;
  }

  // The leased devices without a first frame in the log.
  std::string DarkLeasedDevices() const {
    std::string dark;
    for (const auto& device : state().account.devices) {
      if (device.id == kUnleased) continue;
      if (Count("[thumb] first_frame device_id=" + std::to_string(device.id) + " ") == 0)
        dark += std::to_string(device.id) + " ";
    }
    return dark;
  }

  void Minimise(bool minimised) {
    window()->setWindowState(minimised ? (window()->windowState() | Qt::WindowMinimized)
                                       : (window()->windowState() & ~Qt::WindowMinimized));
    ASSERT_TRUE(WaitFor([&] { return state().minimized == minimised; }, 10000));
  }

  int baseline_threads_ = 0;
  QTimer* menu_watch_ = nullptr;
  std::deque<MenuChoice> menu_choices_;
  std::vector<SeenMenu> menus_;
  std::wstring prompt_answer_;
  std::vector<std::wstring> prompts_;  // the texts the prompts opened with
  std::vector<std::wstring> opened_urls_;
};

TEST_F(LiveWallWindowTest, LeasedCardsPlayTheirDevicesAndSignOutStopsEverySession) {
  ASSERT_NO_FATAL_FAILURE(OpenLiveShell());
  ASSERT_EQ(state().account.devices.size(), kDevices);
  ASSERT_TRUE(WaitFor([this] { return ShownCardsLive(); }, 90000)) << Shares();
  EXPECT_TRUE(WaitFor([this] { return OpenSockets(*service_) == kStreams; }, 60000))
      << OpenSockets(*service_);

  EXPECT_TRUE(CornersRound(101));

  // Live: the picture changes from one screenshot to the next.
  const QImage before = CardPicture(IndexOf(101));
  EXPECT_TRUE(WaitFor([&] { return CardPicture(IndexOf(101)) != before; }, 10000));
  // Fourteen starts queued, never more than two at a time.
  EXPECT_GE(MostStartsInFlight(), 1) << "no dispatch logged";
  EXPECT_LE(MostStartsInFlight(), 2);

  // Down the list: the cards that come into view play their own devices;
  // the unleased one keeps its placeholder, and the badges are drawn.
  ASSERT_FALSE(Shown(kAuthorised)) << "the window shows every card: nothing to scroll";
  Wheel(-100);
  ASSERT_TRUE(WaitFor([this] { return Shown(kAuthorised) && ShownCardsLive(); }, 60000))
      << Shares();
  ASSERT_TRUE(Shown(kUnleased) && Shown(kRenewing));
  for (const auto& device : state().account.devices) {
    EXPECT_LT(ColourShare(IndexOf(kUnleased), device.id), 0.05) << device.id;
  }
  EXPECT_TRUE(WaitFor([this] { return BadgeEndShare(kRenewing, 0xffff2442u) > 0.8; }, 10000))
      << BadgeEndShare(kRenewing, 0xffff2442u);
  EXPECT_GT(BadgeTextShare(kRenewing), 0.05);
  EXPECT_GT(BadgeTextShare(kAuthorised), 0.05);
  EXPECT_LT(BadgeEndShare(kAuthorised, 0xffff2442u), 0.05)
      << "the lent device's badge is not the renewal's";
  ASSERT_TRUE(Shown(112));
  EXPECT_LT(BadgeTextShare(112), 0.01) << "no badge on a plain lease";

  // The first card, scrolled out of sight, is parked: its stream goes on,
  // nothing is drawn.
  ASSERT_TRUE(OutOfSight(101)) << "the first card is still in view";
  EXPECT_TRUE(WaitFor([this] { return !CardShown(101); }, 10000));
  EXPECT_TRUE(FramesArriveUndrawn(101));

  // Select all rings every card in view; invert clears the rings.
  EXPECT_LT(RingShare(kRenewing), 0.2);
  ClickRect(state().frame.toolbar_item_rects[0]);
  EXPECT_TRUE(
      WaitFor([this] { return RingShare(kRenewing) > 0.8 && RingShare(kUnleased) > 0.8; }, 10000))
      << RingShare(kRenewing) << " " << RingShare(kUnleased);
  ClickRect(state().frame.toolbar_item_rects[1]);
  EXPECT_TRUE(WaitFor([this] { return RingShare(kRenewing) < 0.2; }, 10000))
      << RingShare(kRenewing);

  // Back up: the first cards play again, and the parked one moves again.
  Wheel(100);
  ASSERT_TRUE(WaitFor([this] { return Shown(101) && ShownCardsLive(); }, 60000)) << Shares();
  EXPECT_TRUE(CardShown(101));
  EXPECT_TRUE(DrawsAndMoves(101));

  // Another page suspends and hides every card while the streams go on;
  // back on the device page every card is resumed and the pictures move.
  const std::size_t before_switch = Log().size();
  ClickRect(state().frame.nav_item_rects[1]);
  ASSERT_TRUE(
      WaitFor([this] { return Count("[thumb-sync] suspend_non_thumbnail_page") > 0; }, 10000));
  ASSERT_TRUE(WaitFor([this] { return state().active_page != kDevicePage; }, 10000));
  EXPECT_TRUE(WaitFor([&] { return SuspendLogged(before_switch, true) == AllDevices(); }, 10000));
  for (const std::int64_t device : AllDevices()) {
    EXPECT_TRUE(Counters(device).suspended) << device;
    EXPECT_FALSE(CardShown(device)) << device;
  }
  EXPECT_TRUE(FramesArriveUndrawn(101));
  const std::size_t before_return = Log().size();
  ClickRect(state().frame.nav_item_rects[0]);
  ASSERT_TRUE(WaitFor([this] { return state().active_page == kDevicePage; }, 10000));
  EXPECT_TRUE(WaitFor([this] { return ShownCardsLive(); }, 60000)) << Shares();
  EXPECT_EQ(SuspendLogged(before_return, false), AllDevices());
  EXPECT_TRUE(DrawsAndMoves(101));

  // A refresh stops the wall and builds it again on the new lists.
  ASSERT_EQ(Count("[thumb-sync] initialize_manager"), 1u);
  Click(window()->controls().refresh_button);
  ASSERT_TRUE(WaitFor([&] { return Count("[thumb-sync] initialize_manager") == 2; }, 30000));
  EXPECT_NE(Log().find("[shell-refresh] thumbnails_refresh_requested result=1"), std::string::npos);
  EXPECT_TRUE(
      WaitFor([this] { return ShownCardsLive() && OpenSockets(*service_) == kStreams; }, 90000))
      << OpenSockets(*service_) << " " << Shares();
  EXPECT_LE(MostStartsInFlight(), 2);

  Click(window()->controls().logout_button);
  ASSERT_TRUE(WaitFor([this] { return state().active_view == kSignInView; }));
  EXPECT_TRUE(WaitFor([this] { return OpenSockets(*service_) == 0; }, 30000))
      << OpenSockets(*service_);
  EXPECT_TRUE(WaitFor([this] { return ThreadCount() <= baseline_threads_; }, 30000))
      << ThreadList() << " now, " << baseline_threads_ << " before the sign-in";
  EXPECT_EQ(Count("[thumb-exit] begin slot_count=15"), 2u) << "the refresh and the sign-out";
}

// A card keeps the clicks on its menu button and on a renewal badge and
// hands them to the shell as card actions; every other click, the lent
// device's badge included, goes on to the shell's own card handling.
TEST_F(LiveWallWindowTest, CardControlsReachTheShellAndOtherClicksOpenTheDevice) {
  ASSERT_NO_FATAL_FAILURE(OpenLiveShell());
  ASSERT_TRUE(WaitFor([this] { return ShownCardsLive(); }, 90000)) << Shares();
  Wheel(-100);
  ASSERT_TRUE(WaitFor([this] { return Shown(kAuthorised) && Shown(kRenewing) && Shown(kUnleased); }, 20000));
  const auto menu_button = [this](std::int64_t device) {
    return Centre(CardMenuButtonRect(PictureRect(IndexOf(device)), Dpi()));
  };
  const auto badge = [this](std::int64_t device) { return Centre(BadgeRect(device)); };

  struct Case {
    const char* what;
    std::int64_t device;
    QPoint at;
    std::string menu;          // the menu that opens
    std::wstring first_entry;  // its first entry
  };
  const Case cases[] = {
      {"menu button", kRenewing, menu_button(kRenewing), "shell_popup_menu", L"打开控制窗口"},
      {"menu button without a lease", kUnleased, menu_button(kUnleased), "shell_popup_menu", L"打开控制窗口"},
      {"renewal badge", kRenewing, badge(kRenewing), "page_index_menu", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    menus_.clear();
    const std::size_t boxes_before = boxes().size();
    menu_choices_ = {FirstEntry()};
    UserClick(c.at);
    ASSERT_TRUE(WaitFor([this] { return !menus_.empty(); }, 10000));
    EXPECT_EQ(menus_[0].name, c.menu);
    ASSERT_FALSE(menus_[0].items.empty());
    if (!c.first_entry.empty()) {
      EXPECT_EQ(menus_[0].items[0], c.first_entry);
    }
    if (c.menu == "shell_popup_menu") {
      // The device menu is the card's device's: it selected the device, and
      // its first entry opens that device's window, or says it has no lease.
      EXPECT_EQ(state().primary_index, static_cast<std::int32_t>(IndexOf(c.device)));
      if (c.device == kUnleased) {
        EXPECT_TRUE(WaitFor([this] { return state().status_text == L"当前设备没有活跃租期。"; }, 10000))
            << WideToUtf8(state().status_text);
      } else {
        EXPECT_TRUE(WaitFor([&] { return state().runtime->host_device_id == c.device; }, 20000));
      }
    } else {
      // The renewal of the card's lease: its plan menu, then the
      // confirmation naming the device (answered with cancel).
      ASSERT_TRUE(WaitFor([&] { return boxes().size() > boxes_before; }, 10000));
      EXPECT_NE(boxes()[boxes_before].find(L"VM-114"), std::wstring::npos);
      EXPECT_NE(boxes()[boxes_before].find(L"确认创建续费订单"), std::wstring::npos);
    }
  }

  // The menu's remark entry: the remark the user types reaches the service,
  // and the card's device shows it after the lists come back.
  menus_.clear();
  menu_choices_ = {Entry(L"修改备注")};
  prompt_answer_ = L"续费机";
  UserClick(menu_button(kRenewing));
  ASSERT_TRUE(WaitFor([&] { return state().account.devices[IndexOf(kRenewing)].remark == "续费机"; }, 20000));
  ASSERT_EQ(prompts_.size(), 1u);
  nlohmann::json update;
  for (const auto& request : service_->Requests()) {
    if (request.value("path", "") == "/devices/update")
      update = nlohmann::json::parse(request.value("body", ""), nullptr, false);
  }
  EXPECT_EQ(update, (nlohmann::json{{"device_id", kRenewing}, {"remark", "续费机"}}));

  // The lent device's badge is no control: the click is the shell's, which
  // opens that device's window; no menu opens.
  menus_.clear();
  UserClick(badge(kAuthorised));
  EXPECT_TRUE(WaitFor([this] { return state().runtime->host_device_id == kAuthorised; }, 20000));
  // A click on a picture is the shell's too.
  UserClick(Centre(PictureRect(IndexOf(112))));
  EXPECT_TRUE(WaitFor([this] { return state().runtime->host_device_id == 112; }, 20000));
  EXPECT_TRUE(menus_.empty());
}

// The OpenGL presenter draws into a native window of its own under the
// card's native host: the host's shape must leave the video open, keep the
// chrome over it and the rounded corners off it, and another page must hide
// both windows.
TEST_F(LiveWallWindowTest, WithTheOpenGlPresenterTheChromeStaysOverTheVideo) {
  nlohmann::json seed = StandardSeed();
  nlohmann::json& account = seed["accounts"][0];
  account["devices"] = nlohmann::json::array();
  account["leases"] = nlohmann::json::array();
  for (const std::int64_t id : {101, 102}) {
    account["devices"].push_back(
        {{"id", id}, {"cloud_no", "VM-" + std::to_string(id)}, {"group_name", ""}, {"remark", ""}});
    account["leases"].push_back(SeedLease(id, id, 20 * 86400));
  }
  ASSERT_NO_FATAL_FAILURE(OpenLiveShell(seed, presenters::PresenterKind::kOpenGl));
  ASSERT_TRUE(WaitFor([this] { return Shown(101) && Shown(102) && ShownCardsLive(); }, 90000)) << Shares();
  for (const std::int64_t device : {101, 102}) {
    SCOPED_TRACE(device);
    ASSERT_NE(Card(device), nullptr);
    EXPECT_EQ(Card(device)->kind(), presenters::PresenterKind::kOpenGl);
    EXPECT_GT(Counters(device).presented_count, 0u);
    EXPECT_TRUE(CornersRound(device));
    // The menu button and the cloud-number pill are drawn over the video.
    const ShellRect picture = PictureRect(IndexOf(device));
    const std::uint32_t colour = local_service::DeviceBackgroundArgb(device);
    EXPECT_LT(Share(Grab(InflateRect(CardMenuButtonRect(picture, Dpi()), -ScaleForDpi(6, Dpi()))), colour), 0.05);
    EXPECT_LT(Share(Grab(InflateRect(CardLabelRect(picture, Dpi(), 6), -ScaleForDpi(5, Dpi()))), colour), 0.05);
  }
  const QImage before = CardPicture(IndexOf(101));
  EXPECT_TRUE(WaitFor([&] { return CardPicture(IndexOf(101)) != before; }, 10000));

  // Another page: no video is left on screen.
  const ShellRect view = state().device_viewport_rect;
  ClickRect(state().frame.nav_item_rects[1]);
  ASSERT_TRUE(WaitFor([this] { return state().active_page != kDevicePage; }, 10000));
  EXPECT_TRUE(WaitFor(
      [&] {
        const QImage shown = Grab(view);
        return Share(shown, local_service::DeviceBackgroundArgb(101)) < 0.01 &&
               Share(shown, local_service::DeviceBackgroundArgb(102)) < 0.01;
      },
      10000));
  ClickRect(state().frame.nav_item_rects[0]);
  ASSERT_TRUE(WaitFor([this] { return state().active_page == kDevicePage; }, 10000));
  EXPECT_TRUE(WaitFor([this] { return ShownCardsLive(); }, 60000)) << Shares();
  EXPECT_TRUE(DrawsAndMoves(102));
  EXPECT_TRUE(CornersRound(102));

  // The native host keeps the clicks on its menu button: the device menu
  // opens (and is dismissed).
  QWidget* host = Card(101)->host_widget();
  ASSERT_TRUE(host != nullptr && host->windowHandle() != nullptr);
  menus_.clear();
  const QPoint button = Centre(CardMenuButtonRect(PictureRect(IndexOf(101)), Dpi()));
  QTest::mouseClick(host->windowHandle(), Qt::LeftButton, Qt::NoModifier, host->mapFrom(window(), button));
  ASSERT_TRUE(WaitFor([this] { return !menus_.empty(); }, 10000));
  EXPECT_EQ(menus_[0].name, "shell_popup_menu");

  // A click on the video goes on to the shell, which opens the device.
  ASSERT_TRUE(ClickVideoWindow(Centre(PictureRect(IndexOf(102)))));
  EXPECT_TRUE(WaitFor([this] { return state().runtime->host_device_id == 102; }, 20000));
}

// Another page, or a minimised window, while the cards are still being
// started two at a time: back on the page every leased card is started and
// plays.
TEST_F(LiveWallWindowTest, LeavingThePageOrMinimisingMidRampLeavesNoCardDark) {
  ASSERT_NO_FATAL_FAILURE(OpenLiveShell());
  ASSERT_TRUE(WaitFor([this] { return Count("[thumb] start device_id=") >= 1; }, 60000));
  ClickRect(state().frame.nav_item_rects[1]);
  ASSERT_TRUE(WaitFor([this] { return state().active_page != kDevicePage; }, 10000));
  // The starts launched so far give their places back off the page.
  ASSERT_TRUE(WaitFor(
      [this] { return Count("[thumb] start_inflight_release") >= Count("[thumb] start device_id="); }, 60000));
  const std::size_t launched_off_page = Count("[thumb] start device_id=");
  ASSERT_LT(launched_off_page, static_cast<std::size_t>(kStreams)) << "the ramp ended before the page changed";

  ClickRect(state().frame.nav_item_rects[0]);
  ASSERT_TRUE(WaitFor([this] { return state().active_page == kDevicePage; }, 10000));
  ASSERT_NO_FATAL_FAILURE(Minimise(true));
  QTest::qWait(1000);
  ASSERT_NO_FATAL_FAILURE(Minimise(false));

  EXPECT_TRUE(WaitFor([this] { return DarkLeasedDevices().empty(); }, 120000)) << DarkLeasedDevices();
  EXPECT_TRUE(WaitFor([this] { return ShownCardsLive(); }, 60000)) << Shares();
  EXPECT_LE(EdgeSessions(*service_).value("most_starting", -1), 2);
}

// An edge that never answers a card's offer, or closes on it: the run ends
// by itself and the card is started again, with growing waits, until the
// fault clears and the picture comes; the service never sees more than two
// starts at once.
TEST_F(LiveWallWindowTest, ACardWhoseStreamDiesOrNeverAnswersStartsAgainUntilItPlays) {
  constexpr std::int64_t kSilent = 102;
  constexpr std::int64_t kClosing = 103;
  ASSERT_NO_FATAL_FAILURE(OpenLiveShell(WallSeed(), presenters::PresenterKind::kSoftware, [this] {
    SetEdgeFault(*service_, kSilent, "no_answer");
    SetEdgeFault(*service_, kClosing, "close");
  }));
  ASSERT_TRUE(WaitFor(
      [this] {
        return Count("[thumb] receive_loop_end device_id=" + std::to_string(kSilent) + " reason=answer_timeout") >= 1;
      },
      90000));
  ASSERT_TRUE(WaitFor(
      [this] {
        return Count("[thumb] start_restart_scheduled device_id=" + std::to_string(kClosing) + " delay_s=2 ") >= 1;
      },
      90000));
  EXPECT_GE(Count("[thumb] receive_loop_end device_id=" + std::to_string(kClosing) + " reason=edge_closed"), 2u);
  EXPECT_FALSE(Live(kSilent));
  EXPECT_FALSE(Live(kClosing));

  SetEdgeFault(*service_, kSilent, "none");
  SetEdgeFault(*service_, kClosing, "none");
  EXPECT_TRUE(WaitFor([&] { return Shown(kSilent) && Live(kSilent) && Live(kClosing); }, 120000)) << Shares();
  EXPECT_TRUE(WaitFor([this] { return DarkLeasedDevices().empty(); }, 60000)) << DarkLeasedDevices();
  const nlohmann::json sessions = EdgeSessions(*service_);
  EXPECT_GE(sessions.value("most_starting", -1), 1);
  EXPECT_LE(sessions.value("most_starting", -1), 2);
}

TEST_F(LiveWallWindowTest, ExitStopsTheSessionsBeforeTheWindowGoes) {
  ASSERT_NO_FATAL_FAILURE(OpenLiveShell());
  ASSERT_TRUE(WaitFor([this] { return OpenSockets(*service_) == kStreams; }, 90000))
      << OpenSockets(*service_);
  QPointer<ShellWindow> shell = window();
  shell->close();
  ASSERT_TRUE(WaitFor([&shell] { return shell.isNull(); }, 20000));
  EXPECT_TRUE(WaitFor([this] { return OpenSockets(*service_) == 0; }, 30000))
      << OpenSockets(*service_);
  EXPECT_TRUE(WaitFor([this] { return ThreadCount() <= baseline_threads_; }, 30000))
      << ThreadList() << " now, " << baseline_threads_ << " before the sign-in";
}


// Sets the toolkit's screen scale before the fixture makes the application
// (each test runs in a process of its own).
struct ScaleFactorSetting {
  explicit ScaleFactorSetting(const char* factor) { ::setenv("QT_SCALE_FACTOR", factor, 1); }
};

class ScaledLiveWallWindowTest : private ScaleFactorSetting,
                                 public LiveWallWindowTest,
                                 public ::testing::WithParamInterface<const char*> {
 protected:
  ScaledLiveWallWindowTest() : ScaleFactorSetting(GetParam()) {}
  double Scale() const { return std::atof(GetParam()); }
  bool PreviewAt(std::int64_t device, const ShellRect& r) const {
    const auto card = Card(device);
    QWidget* preview = card ? card->preview_widget() : nullptr;
    return preview != nullptr && preview->isVisible() &&
           QRect(preview->mapTo(window(), QPoint(0, 0)), preview->size()) ==
               QRect(r.left, r.top, r.Width(), r.Height());
  }
};

// At a screen scale above 1 the window and its cards are laid out in logical
// pixels and the card chrome scales by the same unit: a click on a card's
// menu button opens its menu, and a click on the picture, even just beside
// that button, opens the device. The window may be made as small as its
// minimum in device pixels, and a change of scale lays it out again.
TEST_P(ScaledLiveWallWindowTest, CardsFollowTheScreenScale) {
  if (std::abs(QGuiApplication::primaryScreen()->devicePixelRatio() - Scale()) > 0.01) {
    GTEST_SKIP() << "the application was made at another scale (run this test in a process of its own)";
  }
  nlohmann::json seed = StandardSeed();
  nlohmann::json& account = seed["accounts"][0];
  account["devices"] = nlohmann::json::array();
  account["leases"] = nlohmann::json::array();
  for (const std::int64_t id : {101, 102, 103}) {
    account["devices"].push_back(
        {{"id", id}, {"cloud_no", "VM-" + std::to_string(id)}, {"group_name", ""}, {"remark", ""}});
    account["leases"].push_back(SeedLease(id, id, 20 * 86400));
  }
  ASSERT_NO_FATAL_FAILURE(OpenLiveShell(seed));
  const auto dpi = static_cast<std::uint32_t>(std::lround(96 * Scale()));
  EXPECT_EQ(state().window_dpi, dpi);
  ASSERT_TRUE(WaitFor([this] { return Shown(101) && Shown(102) && ShownCardsLive(); }, 90000)) << Shares();
  // The frame fits the window, and each card lies where the layout put it.
  EXPECT_LE(state().frame.close_button_rect.right, window()->width());
  EXPECT_LE(state().frame.content_rect.right, window()->width());
  for (const std::int64_t device : {101, 102}) EXPECT_TRUE(PreviewAt(device, PictureRect(IndexOf(device)))) << device;

  const ShellRect menu = CardMenuButtonRect(PictureRect(IndexOf(101)), Dpi());
  struct Case {
    const char* what;
    QPoint at;
    std::int64_t opens_device;  // 0: the card's menu opens
  };
  const Case cases[] = {
      {"menu button", Centre(menu), 0},
      {"picture beside the menu button", QPoint(menu.left - ScaleForDpi(4, Dpi()), Centre(menu).y()), 101},
      {"middle of the picture", Centre(PictureRect(IndexOf(102))), 102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    menus_.clear();
    UserClick(c.at);
    if (c.opens_device == 0) {
      ASSERT_TRUE(WaitFor([this] { return !menus_.empty(); }, 10000));
      EXPECT_EQ(menus_[0].name, "shell_popup_menu");
    } else {
      EXPECT_TRUE(WaitFor([&] { return state().runtime->host_device_id == c.opens_device; }, 20000));
      EXPECT_TRUE(menus_.empty());
    }
  }

  // The smallest window is 980 x 720 device pixels.
  const QSize smallest(static_cast<int>(std::ceil(980 / Scale())), static_cast<int>(std::ceil(720 / Scale())));
  EXPECT_EQ(window()->minimumSize(), smallest);
  window()->resize(smallest);
  EXPECT_TRUE(WaitFor([&] { return window()->size() == smallest; }, 10000)) << window()->width();

  // A change of scale (to 300 %) lays the window out again at once, and
  // the cards follow; reading the window's own scale again (its screen
  // changed) brings everything back.
  window()->resize(window()->minimumSize().expandedTo(QSize(900, 640)));
  ASSERT_TRUE(WaitFor([this] { return Shown(101); }, 10000));
  const ShellRect before = PictureRect(IndexOf(101));
  HandleShellDpiChanged(window(), &state(), 288);
  EXPECT_EQ(state().window_dpi, 288u);
  EXPECT_EQ(window()->minimumSize(), QSize(327, 240));
  const ShellRect changed = PictureRect(IndexOf(101));
  EXPECT_NE(changed, before);
  EXPECT_TRUE(WaitFor([&] { return PreviewAt(101, changed); }, 10000));
  QEvent screen_change(QEvent::ScreenChangeInternal);
  QApplication::sendEvent(window(), &screen_change);
  EXPECT_EQ(state().window_dpi, dpi);
  EXPECT_EQ(window()->minimumSize(), smallest);
  EXPECT_EQ(PictureRect(IndexOf(101)), before);
  EXPECT_TRUE(WaitFor([&] { return PreviewAt(101, before); }, 10000));
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaledLiveWallWindowTest, ::testing::Values("2", "1.5"));

}  // namespace
}  // namespace velmora::app::testing
