#include "tests/thumbnails/wall_test_support.h"

#include <thread>

#include "app/thumbnails/thumbnail_runtime_pool.h"
#include "tests/thumbnails/fake_media.h"
#include "tests/thumbnails/shell_log_messages.h"

namespace velmora::app::testing {

WallFixture::WallFixture(int device_count) {
  state_.log = MakeShellLogState((folder_.path() / "shell.log").wstring());
  state_.active_view = kDashboardView;
  state_.active_page = kDevicePage;
  state_.runtime->session_token = "tok-1";
  state_.prefs.api_base_url = "http://127.0.0.1:9";
  for (int i = 1; i <= device_count; ++i) {
    velmora::DeviceRecord device;
    device.id = i;
    device.cloud_no = "CN" + std::to_string(i);
    state_.account.devices.push_back(device);
  }
  ThumbnailSlotFactories factories;
  manager_ = std::make_unique<ShellThumbnailManager>(factories, true);
  manager_->log = state_.log;
}

void WallFixture::AddSlots(const std::vector<std::int64_t>& devices) {
  for (const std::int64_t device : devices) {
    auto session = std::make_shared<FakeWallSession>();
    auto card = std::make_shared<FakeCard>(journal_, device);
    sessions_[device] = session;
    cards_[device] = card;
    ThumbnailSlotFactories factories;
    factories.make_card = [card] { return card; };
    factories.make_session = [session] { return session; };
    EnsureThumbnailSlot(manager_->device_slots[device], factories);
  }
}

FakeWallSession& WallFixture::session(std::int64_t device) { return *sessions_.at(device); }

FakeCard& WallFixture::card(std::int64_t device) { return *cards_.at(device); }

ShellThumbnailSlotStartState& WallFixture::start(std::int64_t device) {
  return *manager_->device_slots.at(device)->start_state;
}

std::vector<std::wstring> WallFixture::LogLines() const { return ShellLogMessages(folder_.path() / "shell.log"); }

std::vector<std::wstring> WallFixture::LogLinesWith(const std::wstring& prefix) const {
  return MessagesWithPrefix(LogLines(), prefix);
}

bool WallFixture::WaitForLogLine(const std::wstring& prefix, std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return !LogLinesWith(prefix).empty(); }, timeout);
}

void HoldSharedRuntimeMaking(ShellThumbnailManager& manager, std::atomic<bool>& creating, std::atomic<bool>& release) {
  manager.runtime_pool = std::make_shared<ShellThumbnailRuntimePool>(
      true,
      [&creating, &release](const vykrtc::RuntimeConfig&) -> std::unique_ptr<vykrtc::Runtime> {
        creating.store(true);
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::make_unique<FakeRuntime>();
      },
      [] { return std::string(); });
}

}  // namespace velmora::app::testing
