/*
 * Checks that login preferences survive a save and a load as JSON, while the password goes to a
 * secret store and the file holds just a marker for it. The fixture ties a FakeSecretStore and a
 * note list to one PasswordVault, and its Load and Save pass that vault on, so a test can switch
 * the store off and read what was reported. Some tests save first and inspect the file; others
 * write a document by hand and load it. The rest cover the delayed password lookup, failed and
 * concurrent saves, and a folder that can't be written. The last test uses the default vault, with
 * the environment set so that no session bus is found.
 */
#include "app/foundation/shell_preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <future>
#include <map>
#include <thread>
#include <sstream>

#include "app/foundation/password_lookup.h"
#include "base/text_conversion.h"
#include "platform/secret_store.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempFolder;

// Keeps secrets in a map. With available set to false each call fails with the same reason, while
// a key that is merely absent gives no value and leaves `why` alone, so the two cases can be told
// apart.
class FakeSecretStore : public platform::SecretStore {
 public:
  bool available = true;
  std::map<std::string, std::string> secrets;

  bool Store(const std::string& key, const std::string& secret, std::string* why) override {
    if (!available) return Refuse(why);
    secrets[key] = secret;
    return true;
  }
  std::optional<std::string> Lookup(const std::string& key, std::string* why) override {
    // The comma runs Refuse for the reason it writes, drops its false, and returns an empty
    // optional.
    if (!available) return Refuse(why), std::nullopt;
    const auto it = secrets.find(key);
    if (it == secrets.end()) return std::nullopt;
    return it->second;
  }
  bool Remove(const std::string& key, std::string* why) override {
    if (!available) return Refuse(why);
    // Removing a key that isn't there counts as success, so forgetting a password that was never
    // stored is no error.
    secrets.erase(key);
    return true;
  }

 private:
  static bool Refuse(std::string* why) {
    // The tests compare this text inside whole notes, so changing it here means changing them too.
    if (why != nullptr) *why = "no D-Bus session bus";
    return false;
  }
};

// Gives each test its own folder, store and vault. Nothing is written until a test saves or calls
// WriteFile.
class ShellPreferencesTest : public ::testing::Test {
 protected:
  ShellPreferencesTest() {
    vault_.store = &store_;
    // Collects what would otherwise be reported elsewhere. The lambda holds `this`, so the vault
    // must not be used after the fixture is gone.
    vault_.note = [this](const std::wstring& text) { notes_.push_back(text); };
  }

  // The "config" folder does not exist at first. Tests that begin with Save thereby also check
  // that saving creates it.
  fs::path File() const { return temp_.path() / "config" / "shell.local.json"; }
  std::wstring WideFile() const { return Utf8ToWide(File().string()); }

  void WriteFile(const std::string& text) {
    // Needed because a test may write its document before any save has made the folder.
    fs::create_directories(File().parent_path());
    std::ofstream(File(), std::ios::binary) << text;
  }
  std::string ReadFile() const { return velmora::testing::ReadFileBytes(File()); }

  std::optional<ShellPreferences> Load(std::wstring* error = nullptr) {
    return LoadShellPreferences(WideFile(), error, vault_);
  }
  bool Save(const ShellPreferences& prefs, std::wstring* error = nullptr) {
    return SaveShellPreferences(WideFile(), prefs, error, vault_);
  }

  TempFolder temp_;
  // Declared before vault_, which points to it, so it is destroyed after the vault.
  FakeSecretStore store_;
  PasswordVault vault_;
  std::vector<std::wstring> notes_;
};

// A record with its fields set to values that differ from what an empty record would give, so that
// a field lost on the way shows in the comparison.
ShellPreferences FullRecord() {
  ShellPreferences prefs;
  prefs.api_base_url = "https://cloud.example.test/api";
  prefs.phone = "13800000000";
  prefs.saved_password = "pa55 word";
  prefs.client_id = "c0ffee";
  prefs.remember_password = true;
  prefs.use_pro_token = true;
  prefs.transport_mode = "turn";
  // This is 2^53 + 1, the first whole number a double can't hold. If the id passed through a
  // double it would come back as 9007199254740992.
  prefs.last_device_id = 9007199254740993;
  prefs.landscape_thumbnail_modes = {{7, true}};
  prefs.portrait_thumbnail_modes = {{12, true}};
  prefs.update_manifest_url = "https://updates.example.test/app/windows/update.json";
  return prefs;
}

TEST_F(ShellPreferencesTest, RoundTripKeepsThePasswordOutOfTheFile) {
  const ShellPreferences prefs = FullRecord();
  std::wstring error;
  ASSERT_TRUE(Save(prefs, &error)) << WideToUtf8(error);
  const std::string text = ReadFile();
  EXPECT_EQ(text.find("pa55"), std::string::npos);
  // The file must name the store through the marker. An empty string here would mean that the
  // password had been dropped.
  EXPECT_NE(text.find(std::string("\"saved_password\": \"") + kSecretServicePasswordMarker + "\""),
            std::string::npos);
  // Masked to the permission bits and compared exactly: the owner may read and write, and group
  // and others get nothing.
  EXPECT_EQ(fs::status(File()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const auto loaded = Load(&error);
  ASSERT_TRUE(loaded.has_value()) << WideToUtf8(error);
  // Compares the whole record, so the password must have come back from the store in place of the
  // marker.
  EXPECT_EQ(*loaded, prefs);
  EXPECT_TRUE(notes_.empty());

  // Forgetting the password clears the stored secret as well.
  ShellPreferences forgotten = prefs;
  forgotten.saved_password.clear();
  // Both the password and the switch are cleared, as when a user stops being remembered. The save
  // must then remove the old secret and not just stop using it.
  forgotten.remember_password = false;
  ASSERT_TRUE(Save(forgotten));
  EXPECT_TRUE(store_.secrets.empty());
  EXPECT_EQ(Load()->saved_password, "");
}

TEST_F(ShellPreferencesTest, FileLayoutIsPrettyAndSorted) {
  ShellPreferences prefs;
  prefs.phone = "1";
  prefs.landscape_thumbnail_modes = {{5, true}};
  // Device 5 is in both maps and is written once, as "landscape". Device -3 is left out because
  // its id is not positive.
  prefs.portrait_thumbnail_modes = {{5, true}, {-3, true}};
  prefs.api_base_url = "example.test/";
  prefs.transport_mode = "relay";
  ASSERT_TRUE(Save(prefs));
  // Compared byte for byte, which fixes the two-space indent, the sorted keys and the missing
  // newline at the end.
  EXPECT_EQ(ReadFile(),
            "{\n"
            "  \"api_base_url\": \"https://example.test\",\n"
            "  \"client_id\": \"\",\n"
            "  \"device_thumbnail_frame_modes\": {\n"
            "    \"5\": \"landscape\"\n"
            "  },\n"
            "  \"last_device_id\": 0,\n"
            "  \"phone\": \"1\",\n"
            "  \"remember_password\": false,\n"
            "  \"saved_password\": \"\",\n"
            "  \"transport_mode\": \"turn\",\n"
            "  \"update_manifest_url\": \"https://api.velmora.cloud/app/windows/update.json\",\n"
            "  \"use_pro_token\": false\n"
            "}");
}

TEST_F(ShellPreferencesTest, NoSecretServiceMeansNotRemembered) {
  store_.available = false;
  // The save still succeeds without a store, since the other settings are worth keeping. Only the
  // password is given up, with one note saying why.
  ASSERT_TRUE(Save(FullRecord()));
  EXPECT_EQ(ReadFile().find("pa55"), std::string::npos);
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_EQ(notes_[0], L"[shell] password_not_remembered reason=no D-Bus session bus");
  const auto loaded = Load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->saved_password, "");
  // The user's choice stays on although no password was kept, so a later save can store one
  // without asking again.
  EXPECT_TRUE(loaded->remember_password);

  // A marker whose secret cannot be fetched loads as no password, and says so.
  WriteFile(std::string("{\"saved_password\": \"") + kSecretServicePasswordMarker + "\"}");
  EXPECT_EQ(Load()->saved_password, "");
  EXPECT_EQ(notes_.back(), L"[shell] saved_password_unavailable reason=no D-Bus session bus");
}

// Loaded without waiting for the Secret Service, the password is read later
// through a lookup; saves in between must neither clear nor touch it.
TEST_F(ShellPreferencesTest, APasswordNotYetReadIsKeptUntilLookedUp) {
  ASSERT_TRUE(Save(FullRecord()));
  // With kLater the load does not fetch the secret. It leaves the password empty and sets
  // password_in_secret_store, which tells a later save that the empty field means "not read yet"
  // and not "cleared".
  auto loaded = LoadShellPreferences(WideFile(), nullptr, vault_, PasswordRecall::kLater);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->saved_password, "");
  EXPECT_TRUE(loaded->password_in_secret_store);
  store_.available = false;  // a save while pending must not even ask
  loaded->last_device_id = 5;
  ASSERT_TRUE(Save(*loaded));
  // With the store switched off, an attempt to store or read would have left a note as in the test
  // above, so an empty list shows that the save left the store alone.
  EXPECT_TRUE(notes_.empty());
  store_.available = true;
  EXPECT_EQ(store_.secrets.begin()->second, "pa55 word");

  std::promise<PasswordLookupResult> done;
  auto lookup = StartPasswordLookup(WideFile(), vault_, std::chrono::seconds(5),
                                    [&](const PasswordLookupResult& result) { done.set_value(result); });
  // The future may be taken after the lookup has started, because the promise keeps a value that
  // was set earlier.
  auto finished = done.get_future();
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const PasswordLookupResult result = finished.get();
  EXPECT_EQ(result.status, PasswordLookupResult::Status::kFound);
  // The result can still be polled after the callback has received it.
  EXPECT_EQ(lookup->Poll().password, "pa55 word");

  // Something typed while the lookup ran wins over the stored password: the result is refused and
  // the field stays as typed.
  ShellPreferences typed = *loaded;
  typed.saved_password = "typed meanwhile";
  EXPECT_FALSE(ApplyPasswordLookup(result, typed));
  EXPECT_EQ(typed.saved_password, "typed meanwhile");
  ASSERT_TRUE(ApplyPasswordLookup(result, *loaded));
  EXPECT_EQ(loaded->saved_password, "pa55 word");
  // Once the password is in the record the flag must go, or a later save would still treat the
  // field as not read yet.
  EXPECT_FALSE(loaded->password_in_secret_store);

  // Switching "remember" off before the lookup ends forgets the password.
  auto pending = LoadShellPreferences(WideFile(), nullptr, vault_, PasswordRecall::kLater);
  // The empty password alone would keep the secret, as shown above. It is the switch being off
  // that makes this save remove it.
  pending->remember_password = false;
  ASSERT_TRUE(Save(*pending));
  EXPECT_TRUE(store_.secrets.empty());
  EXPECT_FALSE(Load()->password_in_secret_store);
}

TEST_F(ShellPreferencesTest, FailedLookupIsReportedAndAppliesNothing) {
  ASSERT_TRUE(Save(FullRecord()));
  store_.available = false;
  auto lookup = StartPasswordLookup(WideFile(), vault_, std::chrono::seconds(5));
  // Bounds the polling below, so that a lookup which never ends fails the test and doesn't hang
  // it. It is longer than the lookup's own 5 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (lookup->Poll().status == PasswordLookupResult::Status::kPending &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const PasswordLookupResult result = lookup->Poll();
  EXPECT_EQ(result.status, PasswordLookupResult::Status::kUnavailable);
  EXPECT_EQ(result.reason, "no D-Bus session bus");
  // notes_ has no lock, so the lookup is given up before the list is read.
  lookup.reset();
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_EQ(notes_[0], L"[shell] saved_password_unavailable reason=no D-Bus session bus");
  ShellPreferences prefs;
  // The flag is set and the password empty, which is the state a found result would fill in, so
  // the refusal must come from the failed status.
  prefs.password_in_secret_store = true;
  EXPECT_FALSE(ApplyPasswordLookup(result, prefs));
}

TEST_F(ShellPreferencesTest, OlderPlainPasswordIsReadThenMoved) {
  // A file may hold the password itself and not the marker. Loading accepts it as it is, and the
  // next save moves it to the store and puts the marker in its place.
  WriteFile(R"({"saved_password": "old plain", "remember_password": true})");
  auto loaded = Load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->saved_password, "old plain");
  ASSERT_TRUE(Save(*loaded));
  EXPECT_EQ(ReadFile().find("old plain"), std::string::npos);
  EXPECT_EQ(Load()->saved_password, "old plain");
}

TEST_F(ShellPreferencesTest, MissingFileIsNoError) {
  // Given a value beforehand, to show that a missing file leaves the error alone. Callers can thus
  // tell "no file yet" from a file that can't be read.
  std::wstring error = L"untouched";
  EXPECT_FALSE(Load(&error).has_value());
  EXPECT_EQ(error, L"untouched");
}

TEST_F(ShellPreferencesTest, WrongTypesFailTheWholeLoad) {
  // One wrong field rejects the whole document, with no falling back to a default for it. An empty
  // file, a cut-off object and a comment fail as well; unlike a missing file, they all set the
  // error.
  const char* documents[] = {
      R"({"phone": null})",
      R"({"phone": 138})",
      R"({"remember_password": "yes"})",
      R"({"use_pro_token": 1})",
      R"({"last_device_id": "5"})",
      R"({"last_device_id": true})",
      R"({"api_base_url": ["x"]})",
      R"(["not", "an", "object"])",
      "",
      "{\"phone\": \"1\"",
      "{\"phone\": \"1\" /* comment */}",
  };
  for (const char* document : documents) {
    WriteFile(document);
    std::wstring error;
    EXPECT_FALSE(Load(&error).has_value()) << document;
    EXPECT_TRUE(error.starts_with(L"读取登录配置失败: ")) << document;
    // Longer than the prefix, so some reason must follow it.
    EXPECT_GT(error.size(), std::wstring(L"读取登录配置失败: ").size()) << document;
  }
}

TEST_F(ShellPreferencesTest, ValuesAreBroughtIntoShape) {
  // Pairs a document that must load with a check on the resulting record.
  struct Case {
    const char* document;
    std::function<void(const ShellPreferences&)> check;
  };
  // Text is trimmed and letter case ignored for the mode, with unknown modes becoming "direct".
  // Fractions are cut toward zero: 42.9 gives 42 and -7.9 gives -7.
  const Case cases[] = {
      {R"({"api_base_url": "   "})",
       [](const ShellPreferences& p) { EXPECT_EQ(p.api_base_url, kDefaultApiBaseUrl); }},
      {R"({"api_base_url": " https://a.test/ "})",
       [](const ShellPreferences& p) { EXPECT_EQ(p.api_base_url, "https://a.test"); }},
      {R"({"transport_mode": " RELAY "})",
       [](const ShellPreferences& p) { EXPECT_EQ(p.transport_mode, "turn"); }},
      {R"({"transport_mode": "udp"})",
       [](const ShellPreferences& p) { EXPECT_EQ(p.transport_mode, "direct"); }},
      {R"({"last_device_id": 42.9})",
       [](const ShellPreferences& p) { EXPECT_EQ(p.last_device_id, 42); }},
      {R"({"last_device_id": -7.9})",
       [](const ShellPreferences& p) { EXPECT_EQ(p.last_device_id, -7); }},
      {R"({"device_thumbnail_frame_modes": {"0": "landscape", "-4": "portrait", "x1": "landscape",
           " 9": "portrait", "10": 1, "11": "landscape", "12": "portrait"}})",
       [](const ShellPreferences& p) {
         // Only 9, 11 and 12 remain. "0" and "-4" are not positive, "x1" is not a number, and "10"
         // has a number where a mode name is expected. The space before the 9 is accepted.
         EXPECT_EQ(p.landscape_thumbnail_modes, (std::unordered_map<std::int64_t, bool>{{11, true}}));
         EXPECT_EQ(p.portrait_thumbnail_modes,
                   (std::unordered_map<std::int64_t, bool>{{9, true}, {12, true}}));
       }},
      {R"({"device_thumbnail_frame_modes": {"3": "landscape", "03": "square"}})",
       [](const ShellPreferences& p) {
         // "03" sorts before "3": the later member wins.
         EXPECT_EQ(p.landscape_thumbnail_modes.count(3), 1u);
       }},
      {R"({"device_thumbnail_frame_modes": {"3": "portrait", "3 ": "landscape", "4": "square"}})",
       [](const ShellPreferences& p) {
         // Unlike a leading space, a trailing one spoils the key, so "3 " is ignored and can't
         // turn device 3 to landscape. The unknown mode "square" adds no landscape entry either.
         EXPECT_EQ(p.portrait_thumbnail_modes.count(3), 1u);
         EXPECT_TRUE(p.landscape_thumbnail_modes.empty());
       }},
      {R"({"device_thumbnail_frame_modes": {}, "device_thumbnail_landscape_modes": {"8": true}})",
       [](const ShellPreferences& p) { EXPECT_TRUE(p.landscape_thumbnail_modes.empty()); }},
      {R"({"device_thumbnail_frame_modes": "x",
           "device_thumbnail_landscape_modes": {"8": true, "9": "landscape", "10": false}})",
       [](const ShellPreferences& p) {
         // The older member is read here because the newer one is not an object. In the case above
         // an empty object was enough to hide it. Both true and "landscape" count, while false
         // leaves device 10 out.
         EXPECT_EQ(p.landscape_thumbnail_modes,
                   (std::unordered_map<std::int64_t, bool>{{8, true}, {9, true}}));
       }},
  };
  for (const auto& c : cases) {
    WriteFile(c.document);
    std::wstring error;
    const auto loaded = Load(&error);
    ASSERT_TRUE(loaded.has_value()) << c.document << " " << WideToUtf8(error);
    c.check(*loaded);
  }
}

TEST_F(ShellPreferencesTest, FailedSavesLeaveTheOldFile) {
  ASSERT_TRUE(Save(FullRecord()));
  const std::string before = ReadFile();

  ShellPreferences bad = FullRecord();
  // These bytes are not valid UTF-8, so the record can't be turned into JSON and the save fails
  // before the old file is replaced.
  bad.phone = "\xFF\xFE";
  std::wstring error;
  EXPECT_FALSE(Save(bad, &error));
  EXPECT_TRUE(error.starts_with(L"保存登录配置失败: ")) << WideToUtf8(error);
  EXPECT_EQ(ReadFile(), before);
  // The folder must hold the old file and nothing else after the failed save.
  for (const auto& entry : fs::directory_iterator(File().parent_path())) {
    EXPECT_EQ(entry.path().filename(), "shell.local.json") << "temporary file left behind";
  }

  // A plain file where the folder should be.
  std::ofstream(temp_.path() / "blocked") << "x";
  // Emptied so that the check below can't pass on the message from the first failure.
  error.clear();
  EXPECT_FALSE(SaveShellPreferences(Utf8ToWide((temp_.path() / "blocked" / "shell.local.json").string()),
                                    FullRecord(), &error, vault_));
  EXPECT_TRUE(error.starts_with(L"保存登录配置失败: ")) << WideToUtf8(error);
}

// Two threads saving different records at once: the file is always one of
// them, whole.
TEST_F(ShellPreferencesTest, ConcurrentSavesNeverMix) {
  // Has no store, and neither record has a password, so the threads compete for the file alone.
  PasswordVault no_store;
  ShellPreferences first;
  // The lengths differ on purpose: a shorter record written over a longer one in place would leave
  // a tail behind, and the load or the comparison would fail.
  first.phone = std::string(4000, '1');
  ShellPreferences second;
  second.phone = std::string(3000, '2');
  second.landscape_thumbnail_modes = {{1, true}, {2, true}, {3, true}};
  // Atomic because both threads may set it. It is checked after they have been joined.
  std::atomic<bool> failed{false};
  auto saver = [&](const ShellPreferences& prefs) {
    for (int i = 0; i < 40; ++i) {
      if (!SaveShellPreferences(WideFile(), prefs, nullptr, no_store)) failed = true;
    }
  };
  // Without std::cref the thread would copy the record. The reference holds because both threads
  // are joined before the records go out of scope.
  std::thread a(saver, std::cref(first));
  std::thread b(saver, std::cref(second));
  for (int i = 0; i < 40; ++i) {
    std::wstring error;
    // Loads while the savers run, so a half-written file would be caught here and not just at the
    // end.
    if (const auto loaded = LoadShellPreferences(WideFile(), &error, no_store)) {
      EXPECT_TRUE(*loaded == first || *loaded == second);
    } else {
      EXPECT_TRUE(error.empty()) << WideToUtf8(error);  // only "no file yet"
    }
  }
  a.join();
  b.join();
  EXPECT_FALSE(failed);
  const auto last = LoadShellPreferences(WideFile(), nullptr, no_store);
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(*last == first || *last == second);
}

// A folder the saving user may not write to. Tests may run as root, for whom
// permission bits do not hold: the save then runs in a child that gives up
// root for an ordinary account.
TEST_F(ShellPreferencesTest, ReadOnlyFolderGivesClearErrorAndKeepsOldFile) {
  ASSERT_TRUE(Save(FullRecord()));
  const std::string before = ReadFile();
  fs::permissions(File().parent_path(), fs::perms::owner_read | fs::perms::owner_exec |
                                            fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
  // After giving up root the child is neither owner nor group, so it needs the right to pass
  // through the temporary folder. Without it the save would fail for another reason than the
  // read-only folder.
  fs::permissions(temp_.path(), fs::perms::others_exec | fs::perms::group_exec,
                  fs::perm_options::add);
  fs::permissions(File(), fs::perms::others_read, fs::perm_options::add);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The group is changed first, because after setuid the process no longer has the right to
    // change it. Exit code 3 means root could not be given up, 4 that the message was not sent, 1
    // that the save succeeded, and 0 that it failed as expected.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    std::wstring error;
    // The child has a store of its own, so the password step succeeds and the error can only come
    // from the file.
    FakeSecretStore store;
    PasswordVault vault{&store, nullptr};
    const bool saved = SaveShellPreferences(WideFile(), FullRecord(), &error, vault);
    const std::string text = WideToUtf8(error);
    if (::write(pipe_fds[1], text.data(), text.size()) < 0) ::_exit(4);
    ::_exit(saved ? 1 : 0);
  }
  ::close(pipe_fds[1]);
  std::string reported;
  char buffer[512];
  // Reads until the child's end closes. This ends because the parent has closed its own copy of
  // the write end, which would otherwise keep the pipe open.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) reported.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Write permission is given back before the checks that may leave the test early, so that the
  // folder can be removed again.
  fs::permissions(File().parent_path(), fs::perms::owner_all, fs::perm_options::add);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot give up root here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save should have failed";
  EXPECT_EQ(reported, "保存登录配置失败: open_failed");
  EXPECT_EQ(ReadFile(), before);
}

}  // namespace
}  // namespace velmora::app

namespace velmora::app {
namespace {

// The real vault on a machine without a session bus: nothing remembered,
// and the shared log says why.
TEST(ShellPreferencesDefaultVault, NoSessionBusLeavesALogLine) {
  TempFolder temp;
  // The log does not create its folder, so without this the line looked for below would be lost.
  fs::create_directories(temp.path() / "logs");
  velmora::testing::ScopedEnv root("VELMORA_NATIVE_ROOT", temp.path().c_str());
  velmora::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  // With no bus address set, the usual place to look is a socket under this folder. Pointing it at
  // a missing path keeps a bus on the test machine from being found.
  velmora::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir");
  const fs::path file = temp.path() / "config" / "shell.local.json";
  // No vault is passed, so the default one is used, and the save must still succeed.
  ASSERT_TRUE(SaveShellPreferences(Utf8ToWide(file.string()), FullRecord()));
  std::ifstream in(file);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(text.find("pa55"), std::string::npos);
  // Empty and not the marker, since a marker would point to a secret that was never stored.
  EXPECT_NE(text.find("\"saved_password\": \"\""), std::string::npos);
  std::ifstream log_in(temp.path() / "logs" / "velmora_controller_app.log");
  const std::string log{std::istreambuf_iterator<char>(log_in), std::istreambuf_iterator<char>()};
  EXPECT_NE(log.find("[shell] password_not_remembered reason=no D-Bus session bus"),
            std::string::npos)
      << log;
  // The log explains the failure without showing the password.
  EXPECT_EQ(log.find("pa55"), std::string::npos);
}

}  // namespace
}  // namespace velmora::app
