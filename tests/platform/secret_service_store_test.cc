#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/secret_store.h"
#include "tests/support/file_contents.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using velmora::testing::CountOccurrences;
using velmora::testing::ReadFileBytes;
using velmora::testing::WaitUntil;

void Unset(const char* name) { ::unsetenv(name); }

// A program started with the test's environment, its stdout and stderr in
// files; killed at the end of the scope unless it was ended before.
class Program {
 public:
  Program(std::vector<std::string> args, const std::filesystem::path& out,
          const std::filesystem::path& err) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
      ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Program() { End(SIGKILL); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void Signal(int signal) const { ::kill(pid_, signal); }
  void End(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// tests/support/fake_secret_service on the current private bus.
class FakeSecretService {
 public:
  FakeSecretService(const std::filesystem::path& folder, std::vector<std::string> flags)
      : out_(folder / "service.out"),
        err_(folder / "service.err"),
        program_(WithPath(std::move(flags)), out_, err_) {}
  ~FakeSecretService() { program_.End(SIGTERM); }
  FakeSecretService(const FakeSecretService&) = delete;
  FakeSecretService& operator=(const FakeSecretService&) = delete;

  bool WaitReady() const {
    return WaitUntil([&] { return ReadFileBytes(out_) == "ready\n"; }, 10s);
  }
  // True once `count` writes have reached the service and are held there.
  bool WaitHolding(std::size_t count) const {
    return WaitUntil([&] { return CountOccurrences(errors(), "holding CreateItem") == count; }, 10s);
  }
  void Release() const { program_.Signal(SIGUSR1); }
  std::string errors() const { return ReadFileBytes(err_); }

 private:
  static std::vector<std::string> WithPath(std::vector<std::string> flags) {
    flags.insert(flags.begin(), VELMORA_FAKE_SECRET_SERVICE_PATH);
    return flags;
  }

  std::filesystem::path out_;
  std::filesystem::path err_;
  Program program_;
};

// Set in the copy of this test binary that plays a caller who stores a
// password and is killed while the write is held.
constexpr char kLeavingCallerRole[] = "VELMORA_TEST_LEAVING_CALLER";

TEST(SecretServiceStore, WithoutSessionBusFailsAtOnceWithReason) {
  Unset("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir", 1);
  auto store = MakeSecretServiceStore();
  const auto start = std::chrono::steady_clock::now();
  std::string why;
  EXPECT_FALSE(store->Store("key", "secret", &why));
  EXPECT_NE(why.find("no D-Bus session bus"), std::string::npos) << why;
  why.clear();
  EXPECT_FALSE(store->Lookup("key", &why).has_value());
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(store->Remove("key", &why));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// A private session bus on which nothing provides the Secret Service: the
// store must answer with the bus's reason, quickly, and never hang.
TEST(SecretServiceStore, BusWithoutSecretServiceGivesReason) {
  velmora::testing::PrivateSessionBus bus;
  ASSERT_EQ(bus.failure(), "");
  auto store = MakeSecretServiceStore();
  std::string why;
  const auto start = std::chrono::steady_clock::now();
  const bool stored = store->Store("velmora-test-key", "secret", &why);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(stored);
  EXPECT_FALSE(why.empty());
}

// A bus that ends while the process holds GLib's shared connection to it
// leaves the process running: every test program's own bus ends just before
// the program does, and GLib's default answer to the loss is SIGTERM.
TEST(SecretServiceStore, TheProcessOutlivesTheEndOfItsBus) {
  GDBusConnection* connection = nullptr;
  {
    velmora::testing::PrivateSessionBus bus;
    ASSERT_EQ(bus.failure(), "");
    connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
  }
  // The loss is answered from the context the connection was made in.
  const auto iterate_until = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return WaitUntil([&] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      return done();
    }, limit);
  };
  EXPECT_TRUE(iterate_until([&] { return g_dbus_connection_is_closed(connection); }, 10s))
      << "the shared connection was not to the bus that ended (run this case in a process of its own)";
  iterate_until([] { return false; }, 300ms);
  g_object_unref(connection);
}

// A Secret Service that never answers, as behind an open unlock prompt: the
// bounded lookup gives up at its time-out, or at once when asked to stop.
TEST(SecretServiceStore, LookupWithinGivesUpOnASilentService) {
  velmora::testing::SilentSecretService silent;
  ASSERT_EQ(silent.failure(), "");
  auto store = MakeSecretServiceStore();
  std::string why;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(store->LookupWithin("velmora-test-key", std::chrono::milliseconds(500), {}, &why).has_value());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(450));
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_EQ(why, "the Secret Service did not answer within 500 ms");

  std::stop_source stop;
  auto pending = std::async(std::launch::async, [&] {
    std::string reason;
    store->LookupWithin("velmora-test-key", std::chrono::minutes(5), stop.get_token(), &reason);
    return reason;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  start = std::chrono::steady_clock::now();
  stop.request_stop();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(pending.get(), "the lookup was cancelled");
}

// A Secret Service that works but holds writes, as behind an open unlock
// prompt, until it is told to let them go: a bounded store waits for the
// release and then lands; the held write of a caller that has left the bus
// by then is dropped; from then on passwords are kept, replaced, found under
// their own key only and removed at once. One bus for the whole case: GLib
// keeps its first session-bus connection for the life of the process.
TEST(SecretServiceStore, WorksWithAServiceThatHoldsWritesUntilReleased) {
  if (std::getenv(kLeavingCallerRole) != nullptr) {
    std::string ignored;
    MakeSecretServiceStore()->StoreWithin("velmora-left-key", "left", 30s, {}, &ignored);
    return;
  }
  velmora::testing::PrivateSessionBus bus;
  ASSERT_EQ(bus.failure(), "");
  velmora::testing::TempFolder folder;
  const std::filesystem::path dump = folder.path() / "items";
  FakeSecretService service(
      folder.path(), {"--hold-writes", "--release-delay-ms", "200", "--dump", dump.string()});
  ASSERT_TRUE(service.WaitReady()) << service.errors();

  // The leaving caller is this case run again in a fresh process: a fork
  // alone would not do, as GLib's bus thread does not survive one.
  {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const velmora::testing::ScopedEnv role(kLeavingCallerRole, "1");
    Program leaving({"/proc/self/exe",
                     std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                    folder.path() / "leaving.out", folder.path() / "leaving.err");
    ASSERT_TRUE(service.WaitHolding(1)) << service.errors();
  }

  auto store = MakeSecretServiceStore();
  auto held = std::async(std::launch::async, [&] {
    std::string why;
    return store->StoreWithin("velmora-test-key", "held", 30s, {}, &why) ? std::string() : why;
  });
  ASSERT_TRUE(service.WaitHolding(2)) << service.errors();
  EXPECT_EQ(held.wait_for(300ms), std::future_status::timeout);
  const auto released = std::chrono::steady_clock::now();
  service.Release();
  ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - released, 200ms);
  EXPECT_EQ(held.get(), "");
  std::string why;
  EXPECT_EQ(store->Lookup("velmora-test-key", &why), "held") << why;
  EXPECT_FALSE(store->Lookup("velmora-left-key", &why).has_value());
  EXPECT_EQ(why, "no password stored in the Secret Service");

  ASSERT_TRUE(store->StoreWithin("other-key", "other", 10s, {}, &why)) << why;
  ASSERT_TRUE(store->StoreWithin("velmora-test-key", "replaced", 10s, {}, &why)) << why;
  EXPECT_EQ(store->Lookup("velmora-test-key", &why), "replaced") << why;
  EXPECT_EQ(ReadFileBytes(dump),
            "application=velmora_controller_app key=velmora-test-key "
            "xdg:schema=org.velmora.Controller.Password secret=replaced\n"
            "application=velmora_controller_app key=other-key "
            "xdg:schema=org.velmora.Controller.Password secret=other\n");
  ASSERT_TRUE(store->Remove("velmora-test-key", &why)) << why;
  EXPECT_FALSE(store->Lookup("velmora-test-key", &why).has_value());
  EXPECT_EQ(store->Lookup("other-key", &why), "other") << why;
  EXPECT_EQ(CountOccurrences(service.errors(), "holding CreateItem"), 2u) << service.errors();
}

}  // namespace
}  // namespace velmora::platform
