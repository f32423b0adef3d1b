#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/secret_store.h"
#include "tests/support/private_session_bus.h"

namespace velmora::platform {
namespace {

void Unset(const char* name) { ::unsetenv(name); }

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

}  // namespace
}  // namespace velmora::platform
