#include "app/foundation/password_keeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/foundation/password_lookup.h"
#include "app/foundation/shell_preferences.h"
#include "base/text_conversion.h"
#include "platform/secret_store.h"
#include "tests/support/file_contents.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/temp_folder.h"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora::testing::TempFolder;

// A store whose writes wait at a gate, as behind a keyring's unlock prompt,
// and that records every write it was asked for.
class GatedStore : public platform::SecretStore {
 public:
  bool Store(const std::string& key, const std::string& secret, std::string* why) override {
    return Write("store " + secret, why, [&] { secrets[key] = secret; });
  }
  std::optional<std::string> Lookup(const std::string& key, std::string*) override {
    std::lock_guard lock(mutex_);
    const auto it = secrets.find(key);
    if (it == secrets.end()) return std::nullopt;
    return it->second;
  }
  bool Remove(const std::string& key, std::string* why) override {
    return Write("remove", why, [&] { secrets.erase(key); });
  }
  bool Reachable(std::string* why) override {
    if (!reachable && why != nullptr) *why = "no D-Bus session bus";
    return reachable;
  }

  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool WaitForWrites(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return writes_.size() >= count; });
  }
  std::vector<std::string> Writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  std::map<std::string, std::string> Secrets() {
    std::lock_guard lock(mutex_);
    return secrets;
  }

  bool refuse = false;
  bool reachable = true;
  std::map<std::string, std::string> secrets;  // guarded by mutex_ once a keeper runs

 private:
  template <typename Apply>
  bool Write(const std::string& what, std::string* why, Apply apply) {
    std::unique_lock lock(mutex_);
    writes_.push_back(what);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    if (refuse) {
      if (why != nullptr) *why = "refused by the keyring";
      return false;
    }
    apply();
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<std::string> writes_;
};

class PasswordKeeperTest : public ::testing::Test {
 protected:
  PasswordKeeperTest() {
    vault_.store = &store_;
    vault_.note = [this](const std::wstring& text) {
      std::lock_guard lock(notes_mutex_);
      notes_.push_back(text);
    };
    keeper_ = std::make_unique<PasswordKeeper>(&store_, vault_.note, 30s);
    vault_.keeper = keeper_.get();
  }
  ~PasswordKeeperTest() override {
    store_.Open();  // the keeper waits for a write it started
    keeper_.reset();
  }

  fs::path File() const { return temp_.path() / "config" / "shell.local.json"; }
  std::wstring WideFile() const { return Utf8ToWide(File().string()); }
  std::string Key() const { return PasswordSecretKey(WideFile()); }
  bool Save(const ShellPreferences& prefs) { return SaveShellPreferences(WideFile(), prefs, nullptr, vault_); }
  std::string FileText() const { return velmora::testing::ReadFileBytes(File()); }
  std::vector<std::wstring> Notes() {
    std::lock_guard lock(notes_mutex_);
    return notes_;
  }

  static ShellPreferences Remembered(const std::string& password) {
    ShellPreferences prefs;
    prefs.phone = "13800000000";
    prefs.saved_password = password;
    prefs.remember_password = true;
    return prefs;
  }

  TempFolder temp_;
  GatedStore store_;
  std::mutex notes_mutex_;
  std::vector<std::wstring> notes_;
  PasswordVault vault_;
  std::unique_ptr<PasswordKeeper> keeper_;
};

// Saves return while the keyring holds a write; the ones made meanwhile
// leave only their latest wish, which reaches the store once it answers;
// a save that changes neither the password nor the choice writes nothing.
TEST_F(PasswordKeeperTest, SavesNeverWaitAndTheLatestWishReachesTheStore) {
  ShellPreferences prefs = Remembered("pw-one");
  ASSERT_TRUE(Save(prefs));
  EXPECT_NE(FileText().find(std::string("\"saved_password\": \"") + kSecretServicePasswordMarker), std::string::npos);
  EXPECT_EQ(FileText().find("pw-one"), std::string::npos);
  ASSERT_TRUE(store_.WaitForWrites(1));
  EXPECT_TRUE(keeper_->Busy());

  prefs.saved_password = "pw-two";
  ASSERT_TRUE(Save(prefs));
  prefs.saved_password = "pw-three";
  ASSERT_TRUE(Save(prefs));
  prefs.last_device_id = 5;  // a card click: nothing new for the keyring
  ASSERT_TRUE(Save(prefs));
  EXPECT_NE(FileText().find("\"last_device_id\": 5"), std::string::npos);
  EXPECT_EQ(store_.Writes().size(), 1u);

  store_.Open();
  ASSERT_TRUE(keeper_->WaitUntilIdle(10s));
  EXPECT_EQ(store_.Writes(), (std::vector<std::string>{"store pw-one", "store pw-three"}));
  EXPECT_EQ(store_.Secrets()[Key()], "pw-three");
  prefs.last_device_id = 6;
  ASSERT_TRUE(Save(prefs));
  ASSERT_TRUE(keeper_->WaitUntilIdle(10s));
  EXPECT_EQ(store_.Writes().size(), 2u);

  // Switching "remember" off clears the secret once.
  prefs.saved_password.clear();
  prefs.remember_password = false;
  ASSERT_TRUE(Save(prefs));
  ASSERT_TRUE(Save(prefs));
  ASSERT_TRUE(keeper_->WaitUntilIdle(10s));
  EXPECT_EQ(store_.Writes(), (std::vector<std::string>{"store pw-one", "store pw-three", "remove"}));
  EXPECT_TRUE(store_.Secrets().empty());
  EXPECT_NE(FileText().find("\"saved_password\": \"\""), std::string::npos);
  EXPECT_TRUE(Notes().empty());
}

// The password a lookup read is what the store holds: saving it again
// writes nothing.
TEST_F(PasswordKeeperTest, LookedUpPasswordIsNotWrittenAgain) {
  store_.secrets[Key()] = "kept";
  store_.Open();
  fs::create_directories(File().parent_path());
  std::ofstream(File()) << R"({"remember_password": true, "saved_password": ")" << kSecretServicePasswordMarker << "\"}";
  auto loaded = LoadShellPreferences(WideFile(), nullptr, vault_, PasswordRecall::kLater);
  ASSERT_TRUE(loaded.has_value());
  std::promise<PasswordLookupResult> done;
  auto lookup = StartPasswordLookup(WideFile(), vault_, 5s, [&](const PasswordLookupResult& r) { done.set_value(r); });
  auto result = done.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(ApplyPasswordLookup(result.get(), *loaded));
  loaded->last_device_id = 9;
  ASSERT_TRUE(Save(*loaded));
  ASSERT_TRUE(keeper_->WaitUntilIdle(10s));
  EXPECT_TRUE(store_.Writes().empty());
}

// A refused write is noted and tried again at the next save; a store that
// cannot be reached at all is decided at once, with nothing handed over.
TEST_F(PasswordKeeperTest, RefusedWriteIsNotedAndTriedAgain) {
  store_.refuse = true;
  store_.Open();
  ASSERT_TRUE(Save(Remembered("pw")));
  ASSERT_TRUE(keeper_->WaitUntilIdle(10s));
  EXPECT_EQ(Notes(), (std::vector<std::wstring>{L"[shell] password_not_remembered reason=refused by the keyring"}));
  ASSERT_TRUE(Save(Remembered("pw")));
  ASSERT_TRUE(keeper_->WaitUntilIdle(10s));
  EXPECT_EQ(store_.Writes(), (std::vector<std::string>{"store pw", "store pw"}));

  store_.reachable = false;
  ASSERT_TRUE(Save(Remembered("other")));
  EXPECT_FALSE(keeper_->Busy());
  EXPECT_EQ(Notes().back(), L"[shell] password_not_remembered reason=no D-Bus session bus");
  EXPECT_NE(FileText().find("\"saved_password\": \"\""), std::string::npos);
  EXPECT_EQ(store_.Writes().size(), 2u);
}

// The real Secret Service client against a service that never answers (a
// keyring behind its unlock prompt): saves, the default vault's included,
// return with the write still pending, and closing the keeper cancels it.
TEST(PasswordKeeperSilentService, SavesReturnWhileTheSecretServiceIsSilent) {
  velmora::testing::SilentSecretService locked_keyring;
  ASSERT_EQ(locked_keyring.failure(), "");
  TempFolder temp;
  const std::wstring file = Utf8ToWide((temp.path() / "config" / "shell.local.json").string());
  auto store = platform::MakeSecretServiceStore();
  auto keeper = std::make_unique<PasswordKeeper>(store.get(), nullptr, 5min);
  const PasswordVault vault{store.get(), nullptr, keeper.get()};
  ShellPreferences prefs;
  prefs.saved_password = "pa55";
  prefs.remember_password = true;

  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(SaveShellPreferences(file, prefs, nullptr, vault));
  prefs.saved_password = "pa56";
  ASSERT_TRUE(SaveShellPreferences(file, prefs, nullptr, vault));
  EXPECT_TRUE(keeper->Busy());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  const std::wstring default_file = Utf8ToWide((temp.path() / "default" / "shell.local.json").string());
  start = std::chrono::steady_clock::now();
  ASSERT_TRUE(SaveShellPreferences(default_file, prefs));
  ASSERT_NE(DefaultPasswordVault().keeper, nullptr);
  EXPECT_TRUE(DefaultPasswordVault().keeper->Busy());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  start = std::chrono::steady_clock::now();
  keeper.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace velmora::app
