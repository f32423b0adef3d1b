#include "signaling/url_parts.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(UrlParts, SplitsHttpAndHttps) {
  struct Case {
    std::string url;
    bool secure;
    std::string host;
    std::uint16_t port;
    std::string path;
  };
  const Case cases[] = {
      {"https://edge.example/x?y=1", true, "edge.example", 443, "/x?y=1"},
      {"https://edge.example:443/a", true, "edge.example", 443, "/a"},
      {"https://edge.example:8443", true, "edge.example", 8443, "/"},
      {"http://edge.example:443/", false, "edge.example", 443, "/"},
      {"http://user:pw@edge.example:81/p", false, "edge.example", 81, "/p"},
      {"HTTP://Edge.Example?q", false, "Edge.Example", 80, "/?q"},
      {"http://[::1]:9000/ws#frag", false, "[::1]", 9000, "/ws"},
  };
  for (const Case& c : cases) {
    const auto parts = SplitHttpUrl(c.url);
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(parts->secure, c.secure) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
    EXPECT_EQ(parts->path_and_query, c.path) << c.url;
  }
}

TEST(UrlParts, RefusesWhatIsNotAnHttpUrl) {
  for (const char* url : {"wss://edge.example/", "ws://edge.example", "ftp://x/", "https://", "https://:80/",
                          "https://host:0/", "https://host:65536/", "https://host:8a/", "https://host:/",
                          "https://ho st/", "https://[::1/", "edge.example"}) {
    EXPECT_FALSE(SplitHttpUrl(url)) << url;
  }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST(UrlParts, BaseUrlDropsDefaultPortsPathAndUserInfo) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://edge.example:443/path?q=1", "https://edge.example"},
      {"https://edge.example:8443/x", "https://edge.example:8443"},
      {"http://edge.example:443", "http://edge.example:443"},
      {"http://edge.example:80/", "http://edge.example"},
      {"https://edge.example:80", "https://edge.example:80"},
      {"http://u:p@127.0.0.1:9000/a", "http://127.0.0.1:9000"},
      {"HTTPS://Edge.Example/", "https://Edge.Example"},
  };
  for (const auto& [url, base] : cases) {
    EXPECT_EQ(HttpBaseUrl(url), std::optional<std::string>(base)) << url;
  }
  EXPECT_EQ(HttpBaseUrl("wss://edge.example/"), std::nullopt);
}

}  // namespace
}  // namespace velmora
