#include "app/rtc_support/loopback_url.h"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

TEST(LoopbackUrlTest, HostsOfThisMachine) {
  const struct {
    const char* url;
    bool loopback;
  } cases[] = {
      {"http://127.0.0.1:8080", true},   {"https://127.1.2.3/x", true}, {"http://localhost", true},
      {"ws://[::1]:9000/ws-h265", true}, {"http://localhost.example.com", false},
      {"https://example.com", false},    {"127.0.0.1:80", false},       {"http://10.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackUrl(c.url), c.loopback) << c.url;
}

}  // namespace
}  // namespace velmora::app
