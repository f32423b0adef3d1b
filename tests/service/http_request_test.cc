#include "service/http_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tests/support/tls_probe_server.h"
#include "tools/local_service/local_service.h"
#include "tools/local_service/test_certificates.h"

namespace velmora {
namespace {

using local_service::Fault;
using local_service::LocalService;
using local_service::LocalServiceOptions;

std::string TransportError(const HttpRequest& request) {
  try {
    PerformHttpRequest(request);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no error)";
}

HttpRequest Get(const std::string& url, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return HttpRequest{"GET", url, std::move(headers), ""};
}

class HttpRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { service_ = LocalService::Start(LocalServiceOptions{}); }
  std::string Url(const std::string& target) const { return service_->BaseUrl() + target; }
  std::unique_ptr<LocalService> service_;
};

TEST_F(HttpRequestTest, SendsMethodTargetHeadersAndBodyAsGiven) {
  HttpRequest request{"POST", Url("/echo/照片?limit=200&ids=5,3"),
                      {{"Accept", "application/json"}, {"X-Trace", "first"}, {"x-trace", "second"}},
                      "{\"名\":1}"};
  HttpResponse response = PerformHttpRequest(request);
  EXPECT_EQ(response.status_code, 404);
  EXPECT_NE(response.body.find("message"), std::string::npos);

  auto seen = service_->requests().Last("/echo/照片");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->method, "POST");
  // Bytes outside ASCII go out percent-encoded; the service reads them back.
  EXPECT_EQ(seen->target.substr(seen->target.find('?')), "?limit=200&ids=5,3");
  EXPECT_EQ(seen->body, "{\"名\":1}");
  EXPECT_EQ(seen->Header("Accept"), "application/json");
  EXPECT_EQ(seen->headers.count("X-Trace") + seen->headers.count("x-trace"), 1u);
  EXPECT_EQ(seen->Header("X-Trace"), "second");
  EXPECT_EQ(seen->Header("User-Agent"), "VelmoraProbe/0.1");
  // Nothing the caller did not ask for.
  EXPECT_FALSE(seen->Header("Content-Type").has_value());
  EXPECT_FALSE(seen->Header("Expect").has_value());
  EXPECT_FALSE(seen->Header("Authorization").has_value());
}

TEST_F(HttpRequestTest, EmptyPathAndEmptyPostBody) {
  PerformHttpRequest(HttpRequest{"POST", Url(""), {}, ""});
  auto seen = service_->requests().All();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/");
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].Header("Content-Length"), "0");
  EXPECT_TRUE(seen[0].body.empty());
}

TEST_F(HttpRequestTest, ReturnsEveryStatusWithItsBody) {
  struct Case {
    int status;
    std::string body;
  };
  const Case cases[] = {{200, "[]"}, {204, ""}, {302, "moved"}, {401, "{\"message\":\"no\"}"}, {500, "<html>boom"}};
  for (const Case& c : cases) {
    Fault fault;
    fault.status = c.status;
    fault.body = c.body;
    service_->faults().Set("/status", fault);
    HttpResponse response = PerformHttpRequest(Get(Url("/status")));
    EXPECT_EQ(response.status_code, c.status);
    EXPECT_EQ(response.body, c.body) << c.status;
  }
}

TEST_F(HttpRequestTest, TransportAndUrlFailuresThrowWithOperationAndCode) {
  const int closed_port = service_->port();
  service_->Stop();
  const std::string refused = TransportError(Get("http://127.0.0.1:" + std::to_string(closed_port) + "/devices"));
  EXPECT_EQ(refused.rfind("curl_easy_perform failed with curl error 7 (", 0), 0u) << refused;
  EXPECT_EQ(refused.find("HTTPS"), std::string::npos);

  for (const std::string url : {"", "127.0.0.1/devices", "ftp://127.0.0.1/file"}) {
    const std::string text = TransportError(Get(url));
    EXPECT_EQ(text.rfind("curl_url_set failed with curl error ", 0), 0u) << url << ": " << text;
  }
}

TEST_F(HttpRequestTest, CredentialsInTheUrlAreNeverUsed) {
  PerformHttpRequest(Get("http://someone:secret@127.0.0.1:" + std::to_string(service_->port()) + "/creds"));
  auto seen = service_->requests().Last("/creds");
  ASSERT_TRUE(seen.has_value());
  EXPECT_FALSE(seen->Header("Authorization").has_value());
}

TEST_F(HttpRequestTest, RedirectKeepsTheTokenOnItsHostOnly) {
  auto other = LocalService::Start(LocalServiceOptions{});
  Fault same_host;
  same_host.status = 302;
  same_host.body = "see";
  same_host.headers["Location"] = "/landing";
  service_->faults().Set("/hop", same_host);
  Fault other_host = same_host;
  other_host.headers["Location"] = "http://localhost:" + std::to_string(other->port()) + "/landing";
  service_->faults().Set("/away", other_host);

  const std::vector<std::pair<std::string, std::string>> auth = {{"Authorization", "Bearer secret-token"}};
  EXPECT_EQ(PerformHttpRequest(Get(Url("/hop"), auth)).status_code, 404);
  auto landed = service_->requests().Last("/landing");
  ASSERT_TRUE(landed.has_value());
  EXPECT_EQ(landed->Header("Authorization"), "Bearer secret-token");

  EXPECT_EQ(PerformHttpRequest(Get(Url("/away"), auth)).status_code, 404);
  auto elsewhere = other->requests().Last("/landing");
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_FALSE(elsewhere->Header("Authorization").has_value());
}

TEST_F(HttpRequestTest, StreamsABodyFromAReader) {
  std::string expected;
  for (int i = 0; i < 300000; ++i) expected += static_cast<char>('a' + i % 26);
  std::size_t offset = 0;
  HttpBodyReader reader = [&](char* buffer, std::size_t capacity) {
    const std::size_t n = std::min<std::size_t>({capacity, 7777, expected.size() - offset});
    expected.copy(buffer, n, offset);
    offset += n;
    return n;
  };
  HttpRequest request{"POST", Url("/stream"), {{"Content-Type", "application/octet-stream"}}, ""};
  EXPECT_EQ(PerformHttpRequest(request, reader, expected.size()).status_code, 404);
  auto seen = service_->requests().Last("/stream");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->body, expected);

  HttpBodyReader failing = [](char*, std::size_t) -> std::size_t { throw std::runtime_error("disk gone"); };
  try {
    PerformHttpRequest(request, failing, 10);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "disk gone");
  }
}

TEST_F(HttpRequestTest, StreamedBodyReachesTheSinkWhichMayStopIt) {
  HttpRequest package{"POST", Url("/test/update/package"), {}, R"({"size": 200000, "pattern": "xyz"})"};
  ASSERT_EQ(PerformHttpRequest(package).status_code, 200);

  std::string received;
  std::int32_t seen_status = 0;
  HttpStreamResult whole = PerformHttpRequest(Get(Url("/downloads/a.bin")), [&](std::int32_t status, const char* data,
                                                                                std::size_t size) {
    seen_status = status;
    received.append(data, size);
    return true;
  });
  EXPECT_EQ(whole.status_code, 200);
  EXPECT_FALSE(whole.stopped);
  EXPECT_EQ(seen_status, 200);
  ASSERT_EQ(received.size(), 200'000u);
  EXPECT_EQ(received.substr(0, 6), "xyzxyz");

  std::size_t bytes = 0;
  HttpStreamResult stopped = PerformHttpRequest(Get(Url("/downloads/a.bin")), [&](std::int32_t, const char*, std::size_t size) {
    bytes += size;
    return false;
  });
  EXPECT_EQ(stopped.status_code, 200);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_LT(bytes, 200'000u);

  // An error status arrives with its body too; the sink decides.
  std::int32_t missing_status = 0;
  HttpStreamResult missing = PerformHttpRequest(Get(Url("/nowhere")), [&](std::int32_t status, const char*, std::size_t) {
    missing_status = status;
    return false;
  });
  EXPECT_EQ(missing.status_code, 404);
  EXPECT_EQ(missing_status, 404);
}

// HTTPS against certificates made for this test.
class HttpsRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { certificates_ = local_service::MakeTestCertificates(); }
  void TearDown() override {
    unsetenv("VELMORA_CA_BUNDLE");
    local_service::RemoveTestCertificates(certificates_);
  }
  std::unique_ptr<LocalService> StartTls(const std::string& cert, const std::string& key) {
    LocalServiceOptions options;
    options.tls_cert_path = cert;
    options.tls_key_path = key;
    return LocalService::Start(options);
  }
  local_service::TestCertificates certificates_;
};

TEST_F(HttpsRequestTest, TrustedCertificateConnects) {
  auto service = StartTls(certificates_.server_cert, certificates_.server_key);
  setenv("VELMORA_CA_BUNDLE", certificates_.ca_cert.c_str(), 1);
  EXPECT_EQ(PerformHttpRequest(Get(service->BaseUrl() + "/tls")).status_code, 404);
  const std::string by_name = "https://localhost:" + std::to_string(service->port()) + "/tls";
  EXPECT_EQ(PerformHttpRequest(Get(by_name)).status_code, 404);
  EXPECT_EQ(service->requests().ForPath("/tls").size(), 2u);
}

TEST_F(HttpsRequestTest, CertificateChecksFailWithAHint) {
  struct Case {
    const char* name;
    std::string cert;
    std::string key;
    bool trust_test_ca;
  };
  const Case cases[] = {
      {"wrong host name", certificates_.wrong_host_cert, certificates_.wrong_host_key, true},
      {"unknown CA", certificates_.untrusted_cert, certificates_.untrusted_key, true},
      {"system bundle only", certificates_.server_cert, certificates_.server_key, false},
  };
  for (const Case& c : cases) {
    auto service = StartTls(c.cert, c.key);
    if (c.trust_test_ca) {
      setenv("VELMORA_CA_BUNDLE", certificates_.ca_cert.c_str(), 1);
    } else {
      unsetenv("VELMORA_CA_BUNDLE");
    }
    const std::string text = TransportError(Get(service->BaseUrl() + "/tls"));
    EXPECT_EQ(text.rfind("curl_easy_perform failed with curl error 60 (", 0), 0u) << c.name << ": " << text;
    EXPECT_NE(text.find("(HTTPS secure negotiation failed;"), std::string::npos) << c.name;
    EXPECT_TRUE(service->requests().ForPath("/tls").empty()) << c.name;
  }
}

// The request line and header names of a request head, in order.
std::vector<std::string> HeadLines(const std::string& head) {
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < head.size();) {
    const std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    const std::string line = head.substr(pos, end - pos);
    lines.push_back(lines.empty() ? line : line.substr(0, line.find(':')));
    pos = end + 2;
  }
  return lines;
}

// HTTP/1.1 only (no HTTP/2 offered in the handshake), and no header the
// caller did not ask for beyond Host, User-Agent and Content-Length.
TEST_F(HttpsRequestTest, SpeaksHttp11WithExactlyTheHeadersAsked) {
  velmora::testing::TlsProbeServer server({certificates_.server_cert, certificates_.server_key});
  setenv("VELMORA_CA_BUNDLE", certificates_.ca_cert.c_str(), 1);
  const std::string base = "https://localhost:" + std::to_string(server.port());
  struct Case {
    HttpRequest request;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {Get(base + "/devices", {{"Authorization", "Bearer t"}}),
       {"GET /devices HTTP/1.1", "Host", "User-Agent", "Authorization"}},
      {HttpRequest{"POST", base + "/groups",
                   {{"Accept", "application/json"}, {"Authorization", "Bearer t"},
                    {"Content-Type", "application/json; charset=utf-8"}},
                   "{}"},
       {"POST /groups HTTP/1.1", "Host", "User-Agent", "Accept", "Authorization", "Content-Type", "Content-Length"}},
  };
  for (const Case& c : cases) {
    const HttpResponse response = PerformHttpRequest(c.request);
    EXPECT_EQ(response.status_code, 200);
    EXPECT_EQ(response.body, "ok");
    EXPECT_EQ(server.OfferedAlpn(), std::vector<std::string>{"http/1.1"});
    std::vector<std::string> lines = HeadLines(server.RequestHead());
    std::vector<std::string> expected = c.lines;
    // The order of curl's own lines among the caller's is curl's business.
    std::sort(lines.begin() + 1, lines.end());
    std::sort(expected.begin() + 1, expected.end());
    EXPECT_EQ(lines, expected) << server.RequestHead();
  }
}

TEST_F(HttpsRequestTest, NeverFollowsHttpsDownToHttp) {
  auto secure = StartTls(certificates_.server_cert, certificates_.server_key);
  auto plain = LocalService::Start(LocalServiceOptions{});
  Fault down;
  down.status = 302;
  down.body = "see";
  down.headers["Location"] = plain->BaseUrl() + "/landing";
  secure->faults().Set("/down", down);
  setenv("VELMORA_CA_BUNDLE", certificates_.ca_cert.c_str(), 1);
  const std::string text =
      TransportError(Get(secure->BaseUrl() + "/down", {{"Authorization", "Bearer secret-token"}}));
  EXPECT_EQ(text.rfind("curl_easy_perform failed with curl error 1 (", 0), 0u) << text;
  EXPECT_TRUE(plain->requests().ForPath("/landing").empty());
}

TEST(EscapeQueryValue, KeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(EscapeQueryValue("T&901#+%"), "T%26901%23%2B%25");
  EXPECT_EQ(EscapeQueryValue("a=b c/é"), "a%3Db%20c%2F%C3%A9");
  EXPECT_EQ(EscapeQueryValue("Az09-._~"), "Az09-._~");
  EXPECT_EQ(EscapeQueryValue(""), "");
}

}  // namespace
}  // namespace velmora
