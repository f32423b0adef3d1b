#include "signaling/signaling_connection.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include <openssl/ssl.h>

#include "tests/support/tls_probe_server.h"
#include "tools/local_service/edge/edge_server.h"
#include "tools/local_service/test_certificates.h"

namespace velmora {
namespace {

using local_service::EdgeServer;
using local_service::EdgeServerOptions;
using local_service::EdgeTestMode;
using local_service::ScriptedModeTexts;
using namespace std::chrono_literals;

// Made once per test process, removed when it ends.
const local_service::TestCertificates& Certificates() {
  struct Holder {
    local_service::TestCertificates made = local_service::MakeTestCertificates();
    ~Holder() { local_service::RemoveTestCertificates(made); }
  };
  static const Holder holder;
  return holder.made;
}

// Idle polls ("timed out") are retried until `budget` runs out.
std::optional<std::string> ReceiveWithin(SignalingConnection& connection, std::chrono::milliseconds budget = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  for (;;) {
    try {
      return connection.ReceiveText();
    } catch (const std::runtime_error& error) {
      if (std::string(error.what()).find("timed out") == std::string::npos ||
          std::chrono::steady_clock::now() > deadline) {
        throw;
      }
    }
  }
}

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

struct Endpoint {
  std::unique_ptr<EdgeServer> edge;
  std::string url;
  SignalingConnectOptions options;
};

Endpoint StartEdge(bool tls, EdgeServerOptions edge_options = {}) {
  Endpoint endpoint;
  if (tls) {
    const auto& certificates = Certificates();
    edge_options.tls = local_service::EdgeTlsFiles{certificates.server_cert, certificates.server_key};
    endpoint.options.ca_bundle_path = certificates.ca_cert;
  }
  endpoint.edge = EdgeServer::Start(std::move(edge_options));
  endpoint.url = std::string(tls ? "wss" : "ws") + "://" + (tls ? "localhost" : "127.0.0.1") + ":" +
                 std::to_string(endpoint.edge->port()) + "/ws-h265?direct=1";
  return endpoint;
}

class SignalingOverBothSchemes : public ::testing::TestWithParam<bool> {};

TEST_P(SignalingOverBothSchemes, ExchangesJsonTextWithTheEdge) {
  Endpoint endpoint = StartEdge(GetParam());
  auto connection = CreateSignalingConnection(endpoint.url, "tok-1", endpoint.options);
  EXPECT_EQ(connection->NegotiatedSubprotocol(), "edge-webrtc-v1");

  connection->SendText(R"({"type":"offer","offer":{"type":"offer","sdp":"v=0"}})");
  const auto answer = ReceiveWithin(*connection);
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find(R"("type":"answer")"), std::string::npos);
  const auto candidate = ReceiveWithin(*connection);
  ASSERT_TRUE(candidate);
  EXPECT_NE(candidate->find(R"("type":"candidate")"), std::string::npos);

  // Length codes 7, 16 and 64 bits, and the largest frame allowed, in order.
  const std::string prefix = R"({"type":"echo","pad":")";
  const std::size_t sizes[] = {125, 126, 70000, 16u * 1024u * 1024u};
  for (std::size_t size : sizes) {
    connection->SendText(prefix + std::string(size - prefix.size() - 2, 'p') + "\"}");
  }
  for (std::size_t size : sizes) {
    const auto echoed = ReceiveWithin(*connection, 20000ms);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->size(), size);
  }
  connection->Close();
  EXPECT_EQ(ErrorOf([&] { connection->SendText("{}"); }), "signaling connection is already closed.");
}

// Each scripted edge mode sends its texts in a way the reader must survive.
TEST_P(SignalingOverBothSchemes, ScriptedFramingModes) {
  const EdgeTestMode modes[] = {EdgeTestMode::kSplitFramesWithPauses, EdgeTestMode::kFrameAfterUpgrade,
                                EdgeTestMode::kPingBetweenFragments, EdgeTestMode::kBinaryFrame,
                                EdgeTestMode::kNoSubprotocolInReply};
  Endpoint endpoint = StartEdge(GetParam());
  for (EdgeTestMode mode : modes) {
    SCOPED_TRACE(static_cast<int>(mode));
    endpoint.edge->SetTestMode(mode);
    auto connection = CreateSignalingConnection(endpoint.url, "tok", endpoint.options);
    EXPECT_EQ(connection->NegotiatedSubprotocol(),
              mode == EdgeTestMode::kNoSubprotocolInReply ? "" : "edge-webrtc-v1");
    for (const std::string& expected : ScriptedModeTexts(mode)) {
      EXPECT_EQ(ReceiveWithin(*connection), expected);
    }
    connection->Close();
  }
}

TEST_P(SignalingOverBothSchemes, PeerClosingWithoutCloseFrameEndsTheConnection) {
  Endpoint endpoint = StartEdge(GetParam());
  endpoint.edge->SetTestMode(EdgeTestMode::kCloseWithoutCloseFrame);
  auto connection = CreateSignalingConnection(endpoint.url, "tok", endpoint.options);
  EXPECT_EQ(ReceiveWithin(*connection), ScriptedModeTexts(EdgeTestMode::kCloseWithoutCloseFrame)[0]);
  EXPECT_EQ(ErrorOf([&] { ReceiveWithin(*connection, 3000ms); }),
            "Win7 WebSocket connection was closed by the server without a close frame.");
  EXPECT_EQ(connection->ReceiveText(), std::nullopt);
  EXPECT_EQ(ErrorOf([&] { connection->SendText("{}"); }), "signaling connection is already closed.");
}

TEST_P(SignalingOverBothSchemes, MessagesBeforeACloseFrameComeFirstThenNoValue) {
  Endpoint endpoint = StartEdge(GetParam());
  endpoint.edge->SetTestMode(EdgeTestMode::kCloseFrame);
  auto connection = CreateSignalingConnection(endpoint.url, "tok", endpoint.options);
  for (const std::string& expected : ScriptedModeTexts(EdgeTestMode::kCloseFrame)) {
    EXPECT_EQ(ReceiveWithin(*connection), expected);
  }
  EXPECT_EQ(ReceiveWithin(*connection), std::nullopt);
  // Once closed, the answer comes at once.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connection->ReceiveText(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(ErrorOf([&] { connection->SendText("{}"); }), "signaling connection is already closed.");
  connection->Close();
  // Our close frame still goes out once, after the server's.
  const auto frames = endpoint.edge->WaitForClientFrames(1, 2000ms);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].opcode, 0x8);
}

TEST_P(SignalingOverBothSchemes, OversizedFrameIsReportedOnceThenClosed) {
  Endpoint endpoint = StartEdge(GetParam());
  endpoint.edge->SetTestMode(EdgeTestMode::kOversizedFrame);
  auto connection = CreateSignalingConnection(endpoint.url, "tok", endpoint.options);
  EXPECT_EQ(ErrorOf([&] { ReceiveWithin(*connection); }), "Win7 WebSocket frame is too large.");
  EXPECT_EQ(connection->ReceiveText(), std::nullopt);
}

// Stopping, switching and restarting a device window each close a connection
// whose reader sits in its 500 ms wait; Close must not wait that out, and the
// edge must still get the close frame.
TEST_P(SignalingOverBothSchemes, CloseOfAnIdleConnectionIsImmediate) {
  Endpoint endpoint = StartEdge(GetParam());
  auto fastest = std::chrono::steady_clock::duration::max();
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto connection = CreateSignalingConnection(endpoint.url, "tok", endpoint.options);
    std::this_thread::sleep_for(50ms);  // the reader is inside its wait by now
    const auto start = std::chrono::steady_clock::now();
    connection->Close();
    fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
    const auto frames = endpoint.edge->WaitForClientFrames(attempt + 1, 2000ms);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(attempt + 1));
    EXPECT_EQ(frames.back().opcode, 0x8);
  }
  // The best of three keeps a loaded machine's hiccup from deciding.
  EXPECT_LT(fastest, 100ms);
}

INSTANTIATE_TEST_SUITE_P(WsAndWss, SignalingOverBothSchemes, ::testing::Bool(),
                         [](const auto& param_info) { return param_info.param ? "wss" : "ws"; });

TEST(SignalingConnection, UpgradeRequestBytes) {
  Endpoint endpoint = StartEdge(false);
  auto connection = CreateSignalingConnection(endpoint.url, "tok-9", endpoint.options);
  connection->Close();
  const auto requests = endpoint.edge->UpgradeRequests();
  ASSERT_EQ(requests.size(), 1u);
  const std::regex expected(
      "GET /ws-h265\\?direct=1 HTTP/1\\.1\r\n"
      "Host: 127\\.0\\.0\\.1:" +
      std::to_string(endpoint.edge->port()) +
      "\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: [A-Za-z0-9+/]{22}==\r\n"
      "Sec-WebSocket-Protocol: edge-webrtc-v1, velmora-token\\.tok-9\r\n\r\n");
  EXPECT_TRUE(std::regex_match(requests[0], expected)) << requests[0];
}

TEST(SignalingConnection, PingIsAnsweredWithItsPayloadAndCloseIsSentOnce) {
  Endpoint endpoint = StartEdge(false);
  endpoint.edge->SetTestMode(EdgeTestMode::kPingBetweenFragments);
  auto connection = CreateSignalingConnection(endpoint.url, "tok", endpoint.options);
  EXPECT_TRUE(ReceiveWithin(*connection));
  connection->SendText("after");
  connection->Close();
  connection->Close();
  connection.reset();
  const auto frames = endpoint.edge->WaitForClientFrames(3, 2000ms);
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0].opcode, 0xA);
  EXPECT_EQ(frames[0].payload, "ping-payload");
  EXPECT_EQ(frames[1].opcode, 0x1);
  EXPECT_EQ(frames[1].payload, "after");
  EXPECT_EQ(frames[2].opcode, 0x8);
  EXPECT_EQ(frames[2].payload, "");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(endpoint.edge->WaitForClientFrames(4, 0ms).size(), 3u);
}

TEST(SignalingConnection, IdleReceiveTimesOutAndCloseWakesAWaiter) {
  Endpoint endpoint = StartEdge(false);
  auto connection = CreateSignalingConnection(endpoint.url, "tok", endpoint.options);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { connection->ReceiveText(); }), "Win7 WebSocket receive timed out");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 450ms);
  EXPECT_LT(waited, 1500ms);

  auto pending = std::async(std::launch::async, [&] { return connection->ReceiveText(); });
  std::this_thread::sleep_for(100ms);
  const auto close_start = std::chrono::steady_clock::now();
  connection->Close();
  EXPECT_EQ(pending.get(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - close_start, 1500ms);
}

TEST(SignalingConnection, TwoThreadsClosingAtOnceBothReturnAfterTheReaderIsGone) {
  Endpoint endpoint = StartEdge(false);
  for (int round = 0; round < 20; ++round) {
    auto connection = CreateSignalingConnection(endpoint.url, "tok", endpoint.options);
    connection->SendText(R"({"type":"echo","n":1})");
    auto other = std::async(std::launch::async, [&] { connection->Close(); });
    connection->Close();
    other.get();
    EXPECT_THROW(connection->SendText("{}"), std::runtime_error);
  }
}

TEST(SignalingConnection, MessagesQueuedBeforeTheEdgeWentAwayComeFirst) {
  Endpoint endpoint = StartEdge(false);
  auto connection = CreateSignalingConnection(endpoint.url, "tok", endpoint.options);
  connection->SendText(R"({"type":"echo","n":1})");
  connection->SendText(R"({"type":"echo","n":2})");
  std::this_thread::sleep_for(300ms);
  endpoint.edge->Stop();  // the edge goes away while both echoes wait unread
  EXPECT_EQ(ReceiveWithin(*connection), R"({"type":"echo","n":1})");
  EXPECT_EQ(ReceiveWithin(*connection), R"({"type":"echo","n":2})");
  EXPECT_THROW(ReceiveWithin(*connection, 3000ms), std::runtime_error);
  EXPECT_EQ(connection->ReceiveText(), std::nullopt);
}

TEST(SignalingConnection, MessageAndQueueLimits) {
  Endpoint endpoint = StartEdge(false);
  endpoint.options.max_message_bytes = 200;
  endpoint.options.max_queued_bytes = 100;
  auto connection = CreateSignalingConnection(endpoint.url, "tok", endpoint.options);
  // More than the queue may hold: the reader waits, nothing is lost.
  for (int i = 0; i < 20; ++i) {
    connection->SendText(R"({"type":"echo","n":)" + std::to_string(i) + "}");
  }
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(ReceiveWithin(*connection), R"({"type":"echo","n":)" + std::to_string(i) + "}");
  }
  connection->SendText(R"({"type":"echo","pad":")" + std::string(300, 'x') + "\"}");
  EXPECT_EQ(ErrorOf([&] { ReceiveWithin(*connection); }), "Win7 WebSocket message is too large.");
  EXPECT_EQ(connection->ReceiveText(), std::nullopt);
}

TEST(SignalingConnection, OpeningFailures) {
  Endpoint endpoint = StartEdge(false, EdgeServerOptions{.token_check = [](const std::string& token) {
                                          return token == "good" ? std::optional<local_service::EdgeSessionInfo>(
                                                                       local_service::EdgeSessionInfo{token, "1"})
                                                                 : std::nullopt;
                                        }});
  const std::string port = std::to_string(endpoint.edge->port());
  for (const std::string& url : {"WS://127.0.0.1:" + port + "/ws-h265", "https://127.0.0.1:" + port + "/ws-h265",
                                "http://127.0.0.1:" + port}) {
    EXPECT_EQ(ErrorOf([&] { CreateSignalingConnection(url, "good"); }), "Unsupported signaling URL scheme: " + url);
  }
  EXPECT_EQ(ErrorOf([&] { CreateSignalingConnection(endpoint.url, "bad-token", endpoint.options); }),
            "Win7 WebSocket upgrade failed: HTTP/1.1 403 Forbidden");
  EXPECT_EQ(ErrorOf([&] { CreateSignalingConnection("ws://127.0.0.1:" + port + "/elsewhere", "good"); }),
            "Win7 WebSocket upgrade failed: HTTP/1.1 404 Not Found");

  endpoint.edge->SetTestMode(EdgeTestMode::kEndlessUpgradeReply);
  EXPECT_EQ(ErrorOf([&] { CreateSignalingConnection(endpoint.url, "good", endpoint.options); }),
            "Win7 WebSocket upgrade response is too large.");

  endpoint.edge->SetTestMode(EdgeTestMode::kNoUpgradeReply);
  endpoint.options.handshake_timeout = 1000ms;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { CreateSignalingConnection(endpoint.url, "good", endpoint.options); }),
            "Win7 WebSocket upgrade reply did not arrive within 1000 ms.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

TEST(SignalingConnectionTls, CertificateChecks) {
  const auto& certificates = Certificates();
  struct Case {
    std::string name;
    std::string cert;
    std::string key;
    std::string trusted;
    std::string expected;  // empty: connects
  };
  const Case cases[] = {
      {"right certificate", certificates.server_cert, certificates.server_key, certificates.ca_cert, ""},
      {"wrong host", certificates.wrong_host_cert, certificates.wrong_host_key, certificates.ca_cert,
       "mbedTLS: mbedtls certificate verify failed: "},
      {"unknown CA", certificates.untrusted_cert, certificates.untrusted_key, certificates.ca_cert,
       "mbedTLS: mbedtls certificate verify failed: "},
      {"system CAs only", certificates.server_cert, certificates.server_key, "/etc/ssl/certs/ca-certificates.crt",
       "mbedTLS: mbedtls certificate verify failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto edge = EdgeServer::Start(EdgeServerOptions{.tls = local_service::EdgeTlsFiles{c.cert, c.key}});
    SignalingConnectOptions options;
    options.ca_bundle_path = c.trusted;
    const std::string url = "wss://localhost:" + std::to_string(edge->port()) + "/ws-h265?turn=1";
    const std::string error = ErrorOf([&] { CreateSignalingConnection(url, "secret-token", options)->Close(); });
    if (c.expected.empty()) {
      EXPECT_EQ(error, "(no error)");
    } else {
      EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
      EXPECT_EQ(error.find("secret-token"), std::string::npos);
    }
  }
}

TEST(SignalingConnectionTls, ServerWithoutTls12IsRefused) {
  const auto& certificates = Certificates();
  velmora::testing::TlsProbeServer server(
      {certificates.server_cert, certificates.server_key, TLS1_1_VERSION, TLS1_1_VERSION});
  SignalingConnectOptions options;
  options.ca_bundle_path = certificates.ca_cert;
  options.handshake_timeout = 5000ms;
  const std::string url = "wss://localhost:" + std::to_string(server.port()) + "/ws-h265?direct=1";
  EXPECT_EQ(ErrorOf([&] { CreateSignalingConnection(url, "tok", options); }),
            "mbedTLS: mbedtls_ssl_handshake failed with mbedTLS error -28288 (SSL - Handshake protocol not within "
            "min/max boundaries) (the server offers no TLS 1.2 or newer)");
  EXPECT_EQ(server.RequestHead(), "");
}

TEST(SignalingConnectionTls, SilentServerHandshakeIsBounded) {
  Endpoint endpoint = StartEdge(true);
  endpoint.edge->SetTestMode(EdgeTestMode::kSilentTls);
  endpoint.options.handshake_timeout = 1000ms;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { CreateSignalingConnection(endpoint.url, "tok", endpoint.options); }),
            "mbedTLS: mbedtls_ssl_handshake did not finish within 1000 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

}  // namespace
}  // namespace velmora
