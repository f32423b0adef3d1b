#include "signaling/session_bootstrap.h"

#include <gtest/gtest.h>

#include "signaling/signaling_connection.h"
#include "tools/local_service/local_edge.h"

namespace velmora {
namespace {

using local_service::SessionReplyAdjustment;
using nlohmann::json;

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

class SessionBootstrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    local_service::LocalServiceOptions options;
    options.seed = json{{"accounts", {{{"phone", "13800000000"}, {"password", "pw"}}}}};
    edge_ = local_service::StartLocalEdge({}, options);
    service_ = local_service::LocalService::Start(std::move(options));
    user_token_ = service_->state().IssueToken("13800000000");
    config_.api_base_url = service_->BaseUrl();
    config_.user_token = user_token_;
    config_.device_id = 42;
  }

  json LastSessionBody(const std::string& path = "/app-webrtc-h265") {
    const auto request = service_->requests().Last(path);
    return request ? json::parse(request->body) : json();
  }

  local_service::LocalEdge edge_;
  std::unique_ptr<local_service::LocalService> service_;
  std::string user_token_;
  ProbeConfig config_;
};

TEST_F(SessionBootstrapTest, ControllerSessionEndToEnd) {
  config_.api_base_url += "//";
  config_.client_id = "client-7";
  config_.platform = "pc";
  const EdgeSessionInfo info = BootstrapControllerSession(config_);

  const auto request = service_->requests().Last("/app-webrtc-h265");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->target, "/app-webrtc-h265");
  EXPECT_EQ(request->Header("Authorization"), "Bearer " + user_token_);
  EXPECT_EQ(request->Header("Content-Type"), "application/json");
  EXPECT_EQ(request->body,
            R"({"client_id":"client-7","control":true,"device_id":42,"platform":"pc","transport_mode":"direct",)"
            R"("ttl_seconds":1200,"use_pro_token":false,"watch":true})");

  const std::string edge = edge_.server->BaseUrl();
  EXPECT_EQ(info.edge_base_url, edge);
  EXPECT_EQ(info.websocket_url, "ws://" + edge.substr(7) + "/ws-h265?direct=1");
  EXPECT_EQ(info.token_kind, "token_h265");
  EXPECT_EQ(info.token, info.session_json["token_h265"]);
  EXPECT_EQ(info.token_candidates, "token_h265,token,token_pro_h265,token_pro");
  EXPECT_TRUE(info.h265_specific);
  EXPECT_TRUE(info.session_has_token_h265);
  EXPECT_TRUE(info.session_has_token_pro_h265);
  EXPECT_EQ(info.transport_mode, "direct");
  EXPECT_EQ(info.ice_server_count, 0);
  EXPECT_TRUE(info.has_primary_stream_version);
  EXPECT_EQ(info.primary_stream_version, 1);

  auto connection = CreateSignalingConnection(info.websocket_url, info.token);
  EXPECT_EQ(connection->NegotiatedSubprotocol(), "edge-webrtc-v1");
  connection->SendText(R"({"type":"offer","offer":{"type":"offer","sdp":"v=0"}})");
  std::optional<std::string> answer;
  for (int i = 0; i < 6 && !answer; ++i) {
    try {
      answer = connection->ReceiveText();
    } catch (const std::runtime_error&) {
    }
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::parse(*answer)["type"], "answer");
}

TEST_F(SessionBootstrapTest, ThumbnailSessionAndTurnMode) {
  config_.watch = true;
  config_.control = false;
  config_.client_id = "client-7";
  config_.transport_mode = "turn";
  const EdgeSessionInfo info = BootstrapEdgeSession(config_, BootstrapOptions{"/sessions/h265", true, true, 1});
  const json body = LastSessionBody("/sessions/h265");
  EXPECT_EQ(body.size(), 6u);
  EXPECT_FALSE(body.contains("client_id"));
  EXPECT_EQ(info.token_kind, "token");
  EXPECT_EQ(info.token_candidates, "token,token_pro");
  EXPECT_FALSE(info.h265_specific);
  EXPECT_FALSE(info.has_primary_stream_version);
  EXPECT_TRUE(info.primary_stream_version.is_null());
  EXPECT_EQ(info.websocket_url, "ws://" + edge_.server->BaseUrl().substr(7) + "/ws-h265?turn=1&panel_sub=1");
  EXPECT_EQ(info.ice_server_count, 1);
  EXPECT_EQ(info.ice_json["iceServers"][0]["username"], "edge-user");
}

TEST_F(SessionBootstrapTest, UserTokenPrefix) {
  config_.user_token = "Bearer " + user_token_;
  BootstrapControllerSession(config_);
  EXPECT_EQ(service_->requests().Last("/app-webrtc-h265")->Header("Authorization"), "Bearer " + user_token_);

  config_.user_token = "bearer " + user_token_;
  const std::string error = ErrorOf([&] { BootstrapControllerSession(config_); });
  EXPECT_EQ(service_->requests().Last("/app-webrtc-h265")->Header("Authorization"), "Bearer bearer " + user_token_);
  EXPECT_EQ(error.rfind("Session bootstrap failed with HTTP 401, body: ", 0), 0u) << error;
}

// Which token is chosen, from which reply, in which mode.
TEST_F(SessionBootstrapTest, TokenChoice) {
  struct Case {
    std::string name;
    int token_mode;
    bool use_pro_token;
    std::vector<std::string> remove;
    json set;
    std::string kind;        // empty: fails
    std::string candidates;
  };
  const Case cases[] = {
      {"standard order", 0, false, {"token_h265", "token_pro_h265"}, json::object(), "token", "token,token_pro"},
      {"pro order skips an empty member", 0, true, {}, {{"token_pro_h265", ""}}, "token_h265",
       "token_h265,token_pro,token"},
      {"pro order first choice", 0, true, {}, json::object(), "token_pro_h265",
       "token_pro_h265,token_h265,token_pro,token"},
      {"generic order ignores the pro flag", 1, true, {}, json::object(), "token", "token,token_pro"},
      {"generic order without generic tokens", 1, false, {"token", "token_pro"}, json::object(), "", ""},
      {"all empty", 0, false, {"token", "token_pro"}, {{"token_h265", ""}, {"token_pro_h265", ""}}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edge_.book->AdjustReply("/app-webrtc-h265", SessionReplyAdjustment{c.set, c.remove});
    config_.use_pro_token = c.use_pro_token;
    BootstrapOptions options;
    options.token_mode = c.token_mode;
    if (c.kind.empty()) {
      EXPECT_EQ(ErrorOf([&] { BootstrapEdgeSession(config_, options); }),
                "Session response did not include a usable token.");
      continue;
    }
    const EdgeSessionInfo info = BootstrapEdgeSession(config_, options);
    EXPECT_EQ(info.token_kind, c.kind);
    EXPECT_EQ(info.token_candidates, c.candidates);
    EXPECT_EQ(info.token, info.session_json[c.kind]);
    EXPECT_EQ(info.h265_specific, c.kind.find("h265") != std::string::npos);
    EXPECT_EQ(info.session_has_token_pro_h265, info.session_json.contains("token_pro_h265"));
  }
}

TEST_F(SessionBootstrapTest, EdgeUrlRules) {
  const std::string port = std::to_string(edge_.server->port());
  struct Case {
    std::string name;
    bool prefer_embed;
    json set;
    std::vector<std::string> remove;
    std::string expected;  // edge_base_url, or the error text
  };
  const Case cases[] = {
      {"user info, path and query dropped", false,
       {{"edge_url", "http://user:pw@127.0.0.1:" + port + "/edge/x?y=1"}}, {}, "http://127.0.0.1:" + port},
      {"embed preferred but empty", true, {{"edge_embed_url", ""}}, {}, "Session response did not include edge_url or edge_embed_url."},
      {"embed preferred but absent", true, {{"edge_url", "http://127.0.0.1:" + port + "/a"}}, {"edge_embed_url"},
       "http://127.0.0.1:" + port},
      {"edge_url absent, embed used", false, {}, {"edge_url"}, "http://127.0.0.1:" + port},
      {"neither", false, {}, {"edge_url", "edge_embed_url"}, "Session response did not include edge_url or edge_embed_url."},
      {"websocket scheme", false, {{"edge_url", "wss://127.0.0.1:" + port}}, {},
       "Failed to parse edge URL: wss://127.0.0.1:" + port},
      // The query can carry a token: the error masks it.
      {"websocket scheme with a token", false, {{"edge_url", "wss://127.0.0.1:" + port + "/ws?token=S3cr3tT0k"}}, {},
       "Failed to parse edge URL: wss://127.0.0.1:" + port + "/ws?token=***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edge_.book->AdjustReply("/app-webrtc-h265", SessionReplyAdjustment{c.set, c.remove});
    BootstrapOptions options;
    options.prefer_embed_url = c.prefer_embed;
    std::string result;
    try {
      result = BootstrapEdgeSession(config_, options).edge_base_url;
    } catch (const std::exception& error) {
      result = error.what();
    }
    EXPECT_EQ(result, c.expected);
  }
}

TEST_F(SessionBootstrapTest, ReplyMembersFollowTheirOwnRules) {
  // The reply's transport mode changes only the record, never the URLs.
  edge_.book->AdjustReply("/app-webrtc-h265",
                          SessionReplyAdjustment{{{"transport_mode", "turn"}, {"primary_stream_version", nullptr}}, {}});
  const EdgeSessionInfo info = BootstrapControllerSession(config_);
  EXPECT_EQ(info.transport_mode, "turn");
  EXPECT_NE(info.websocket_url.find("?direct=1"), std::string::npos);
  EXPECT_EQ(info.ice_server_count, 0);
  EXPECT_TRUE(info.has_primary_stream_version);
  EXPECT_TRUE(info.primary_stream_version.is_null());

  // Members read as strings must be strings.
  edge_.book->AdjustReply("/app-webrtc-h265", SessionReplyAdjustment{{{"transport_mode", nullptr}}, {}});
  EXPECT_THROW(BootstrapControllerSession(config_), nlohmann::json::type_error);
  edge_.book->AdjustReply("/app-webrtc-h265", SessionReplyAdjustment{{{"token_pro", 5}}, {}});
  EXPECT_THROW(BootstrapControllerSession(config_), nlohmann::json::type_error);
}

// Failures carry the status and body of an error reply, but never the text
// of a reply that held tokens.
TEST_F(SessionBootstrapTest, FailureTexts) {
  service_->faults().Set("/app-webrtc-h265", local_service::Fault{.status = 503, .body = R"({"message":"busy"})"});
  EXPECT_EQ(ErrorOf([&] { BootstrapControllerSession(config_); }),
            R"(Session bootstrap failed with HTTP 503, body: {"message":"busy"})");

  // A whole error page holding a token becomes a short single line without it.
  std::string page = "<html>\r\n<body>\n\t<p>gateway failed for\n token=tok-Abc123def456ghi789</p>\n";
  for (int i = 0; i < 40; ++i) page += "<div>upstream trace line " + std::to_string(i) + "</div>\n";
  service_->faults().Set("/app-webrtc-h265", local_service::Fault{.status = 502, .body = page + "</body></html>"});
  const std::string page_error = ErrorOf([&] { BootstrapControllerSession(config_); });
  EXPECT_EQ(page_error,
            "Session bootstrap failed with HTTP 502, body: <html> <body> <p>gateway failed for token=***</p> "
            "<div>upstream trace line 0</div> <div>upstream trace line 1</div> <div>upstream trace line 2</div> "
            "<div>upstre...");

  service_->faults().Set("/app-webrtc-h265", local_service::Fault{.status = 200, .body = ""});
  EXPECT_NE(ErrorOf([&] { BootstrapControllerSession(config_); }).find("parse error"), std::string::npos);

  service_->faults().Set("/app-webrtc-h265", local_service::Fault{.status = 200, .body = R"({"token":"sekrit-tok")"});
  const std::string truncated = ErrorOf([&] { BootstrapControllerSession(config_); });
  EXPECT_NE(truncated.find("parse error"), std::string::npos);
  EXPECT_EQ(truncated.find("sekrit"), std::string::npos) << truncated;

  service_->faults().Set("/app-webrtc-h265", local_service::Fault{.status = 200, .body = "[1]"});
  EXPECT_THROW(BootstrapControllerSession(config_), nlohmann::json::type_error);
  service_->faults().ClearAll();

  // A token the edge does not know.
  edge_.book->AdjustReply("/app-webrtc-h265", SessionReplyAdjustment{{{"token_h265", "stale"}}, {}});
  const std::string ice_error = ErrorOf([&] { BootstrapControllerSession(config_); });
  EXPECT_EQ(ice_error.rfind("ICE fetch failed with HTTP 401, body: ", 0), 0u) << ice_error;
}

}  // namespace
}  // namespace velmora
