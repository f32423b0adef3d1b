// The shell window with the live wall against the local service executable,
// on the test's own X server: cards show their device's live picture, badges
// and the selection ring, the wall follows scrolling and page switches, and
// sign-out and exit leave no session open at the service.

#include <dirent.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWheelEvent>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/shell/shell_controls.h"
#include "app/thumbnails/card_geometry.h"
#include "app/thumbnails/live_thumbnail_wall.h"
#include "tests/shell/shell_window_fixture.h"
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
// have woken and which leave on their own time-out.
int ThreadCount() {
  int count = 0;
  for (const std::string& name : ThreadNames()) count += name != "Thread (pooled)" ? 1 : 0;
  return count;
}

std::string ThreadList() {
  std::string list;
  for (const std::string& name : ThreadNames()) list += name + ";";
  return list;
}

int OpenSockets(const LocalServiceProcess& service) {
  const auto sessions =
      nlohmann::json::parse(service.Call("GET", "/test/edge/sessions").body, nullptr, false);
  return sessions.is_object() ? sessions.value("open_sockets", -1) : -1;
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

class LiveWallWindowTest : public ShellWindowTest {
 protected:
  void OpenLiveShell() {
    StartService(WallSeed());
    ShellWindowParts parts;
    parts.thumbnail_wall = MakeLiveThumbnailWall(presenters::PresenterKind::kSoftware);
    OpenShell(std::move(parts));
    baseline_threads_ = ThreadCount();
    ASSERT_TRUE(SignIn());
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

  std::int32_t Dpi() const { return static_cast<std::int32_t>(state().window_dpi); }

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

  std::size_t Count(const std::string& text) const {
    const std::string lines = Log();
    std::size_t n = 0;
    for (std::size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1))
      ++n;
    return n;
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

  int baseline_threads_ = 0;
};

TEST_F(LiveWallWindowTest, LeasedCardsPlayTheirDevicesAndSignOutStopsEverySession) {
  ASSERT_NO_FATAL_FAILURE(OpenLiveShell());
  ASSERT_EQ(state().account.devices.size(), kDevices);
  ASSERT_TRUE(WaitFor([this] { return ShownCardsLive(); }, 90000)) << Shares();
  EXPECT_TRUE(WaitFor([this] { return OpenSockets(*service_) == kStreams; }, 60000))
      << OpenSockets(*service_);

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

  // Select all rings every card in view; invert clears the rings.
  EXPECT_LT(RingShare(kRenewing), 0.2);
  ClickRect(state().frame.toolbar_item_rects[0]);
  EXPECT_TRUE(
      WaitFor([this] { return RingShare(kRenewing) > 0.8 && RingShare(kUnleased) > 0.8; }, 10000))
      << RingShare(kRenewing) << " " << RingShare(kUnleased);
  ClickRect(state().frame.toolbar_item_rects[1]);
  EXPECT_TRUE(WaitFor([this] { return RingShare(kRenewing) < 0.2; }, 10000))
      << RingShare(kRenewing);

  // Back up: the first cards play again.
  Wheel(100);
  ASSERT_TRUE(WaitFor([this] { return Shown(101) && ShownCardsLive(); }, 60000)) << Shares();

  // Another page suspends the wall and hides the cards; back on the device
  // page they play again.
  ClickRect(state().frame.nav_item_rects[1]);
  ASSERT_TRUE(
      WaitFor([this] { return Count("[thumb-sync] suspend_non_thumbnail_page") > 0; }, 10000));
  ASSERT_TRUE(WaitFor([this] { return state().active_page != kDevicePage; }, 10000));
  ClickRect(state().frame.nav_item_rects[0]);
  ASSERT_TRUE(WaitFor([this] { return state().active_page == kDevicePage; }, 10000));
  EXPECT_TRUE(WaitFor([this] { return ShownCardsLive(); }, 60000)) << Shares();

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

}  // namespace
}  // namespace velmora::app::testing
