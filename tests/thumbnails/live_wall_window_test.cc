// The shell window with the live wall against the local service executable,
// on the test's own X server: cards show their device's live picture, and
// sign-out and exit leave no session open at the service.

#include <dirent.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/shell/shell_controls.h"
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
  const auto sessions = nlohmann::json::parse(service.Call("GET", "/test/edge/sessions").body, nullptr, false);
  return sessions.is_object() ? sessions.value("open_sockets", -1) : -1;
}

bool Near(QRgb pixel, std::uint32_t argb) {
  const int tolerance = 40;  // the stream is YUV 4:2:0 and scaled
  return std::abs(qRed(pixel) - static_cast<int>((argb >> 16) & 0xff)) <= tolerance &&
         std::abs(qGreen(pixel) - static_cast<int>((argb >> 8) & 0xff)) <= tolerance &&
         std::abs(qBlue(pixel) - static_cast<int>(argb & 0xff)) <= tolerance;
}

class LiveWallWindowTest : public ShellWindowTest {
 protected:
  void OpenLiveShell() {
    StartService(StandardSeed());
    ShellWindowParts parts;
    parts.thumbnail_wall = MakeLiveThumbnailWall(presenters::PresenterKind::kSoftware);
    OpenShell(std::move(parts));
    baseline_threads_ = ThreadCount();
    ASSERT_TRUE(SignIn());
  }

  // What the X server shows of card `index`'s picture.
  QImage CardPicture(std::size_t index) const {
    const ShellRect r = state().preview_rects_by_device.at(index);
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(window()->winId(), r.left, r.top, r.Width(), r.Height()).toImage();
  }

  // The share of the picture's middle that has the device's colour.
  double ColourShare(std::size_t index, std::int64_t device) const {
    const QImage picture = CardPicture(index);
    if (picture.isNull() || picture.width() < 8 || picture.height() < 8) return 0;
    const std::uint32_t colour = local_service::DeviceBackgroundArgb(device);
    int hits = 0, samples = 0;
    for (int y = picture.height() / 4; y < picture.height() * 3 / 4; y += 3) {
      for (int x = picture.width() / 4; x < picture.width() * 3 / 4; x += 3) {
        ++samples;
        hits += Near(picture.pixel(x, y), colour) ? 1 : 0;
      }
    }
    return samples == 0 ? 0 : static_cast<double>(hits) / samples;
  }

  bool AllLeasedCardsLive() const {
    for (std::size_t i = 0; i < 3; ++i) {
      if (ColourShare(i, state().account.devices[i].id) < 0.5) return false;
    }
    return true;
  }

  // The most starts in flight any dispatch reported.
  int MostStartsInFlight() const {
    const std::string log = Log();
    const std::regex line(R"(\[thumb-scheduler\] dispatch_end pending=\d inflight=(\d+))");
    int most = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
      most = std::max(most, std::stoi((*it)[1].str()));
    }
    return most;
  }

  int baseline_threads_ = 0;
};

TEST_F(LiveWallWindowTest, LeasedCardsPlayTheirDevicesAndSignOutStopsEverySession) {
  ASSERT_NO_FATAL_FAILURE(OpenLiveShell());
  ASSERT_EQ(state().account.devices.size(), 4u);
  ASSERT_TRUE(WaitFor([this] { return AllLeasedCardsLive(); }, 60000))
      << ColourShare(0, 101) << " " << ColourShare(1, 102) << " " << ColourShare(2, 103);
  EXPECT_EQ(OpenSockets(*service_), 3);
  // The unleased device keeps its placeholder: none of the stream colours.
  for (const std::int64_t device : {101, 102, 103}) EXPECT_LT(ColourShare(3, device), 0.05) << device;

  // Live: the picture changes from one screenshot to the next.
  const QImage before = CardPicture(0);
  EXPECT_TRUE(WaitFor([&] { return CardPicture(0) != before; }, 10000));

  const std::string log = Log();
  EXPECT_NE(log.find("[thumb-scheduler] dispatch_end"), std::string::npos);
  EXPECT_LE(MostStartsInFlight(), 2);

  // A refresh stops the wall and builds it again on the new lists.
  const auto count = [this](const std::string& text) {
    const std::string lines = Log();
    std::size_t n = 0;
    for (std::size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) ++n;
    return n;
  };
  ASSERT_EQ(count("[thumb-sync] initialize_manager"), 1u);
  Click(window()->controls().refresh_button);
  ASSERT_TRUE(WaitFor([&] { return count("[thumb-sync] initialize_manager") == 2; }, 30000));
  EXPECT_NE(Log().find("[shell-refresh] thumbnails_refresh_requested result=1"), std::string::npos);
  EXPECT_TRUE(WaitFor([this] { return AllLeasedCardsLive() && OpenSockets(*service_) == 3; }, 60000))
      << OpenSockets(*service_);

  Click(window()->controls().logout_button);
  ASSERT_TRUE(WaitFor([this] { return state().active_view == kSignInView; }));
  EXPECT_TRUE(WaitFor([this] { return OpenSockets(*service_) == 0; }, 20000)) << OpenSockets(*service_);
  EXPECT_TRUE(WaitFor([this] { return ThreadCount() <= baseline_threads_; }, 20000))
      << ThreadList() << " now, " << baseline_threads_ << " before the sign-in";
  EXPECT_EQ(count("[thumb-exit] begin slot_count=4"), 2u) << "the refresh and the sign-out";
}

TEST_F(LiveWallWindowTest, ExitStopsTheSessionsBeforeTheWindowGoes) {
  ASSERT_NO_FATAL_FAILURE(OpenLiveShell());
  ASSERT_TRUE(WaitFor([this] { return OpenSockets(*service_) == 3; }, 60000)) << OpenSockets(*service_);
  QPointer<ShellWindow> shell = window();
  shell->close();
  ASSERT_TRUE(WaitFor([&shell] { return shell.isNull(); }, 20000));
  EXPECT_TRUE(WaitFor([this] { return OpenSockets(*service_) == 0; }, 20000)) << OpenSockets(*service_);
  EXPECT_TRUE(WaitFor([this] { return ThreadCount() <= baseline_threads_; }, 20000))
      << ThreadList() << " now, " << baseline_threads_ << " before the sign-in";
}

}  // namespace
}  // namespace velmora::app::testing
