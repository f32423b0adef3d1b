/*
 * Calls the local service's heartbeat and release routes over real HTTP, without the guard, to pin
 * down the answers that the guard tests build on. Each case sets the shared lease state, posts one
 * request and compares the status and, where given, the reply. The service is started once, so its
 * request record grows over all the cases.
 */
#include "tools/local_service/primary_stream_routes.h"

#include <gtest/gtest.h>

#include "service/http_request.h"

namespace velmora::local_service {
namespace {

class PrimaryStreamRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    leases_ = std::make_shared<PrimaryStreamLeases>();
    LocalServiceOptions options;
    options.seed = nlohmann::json::parse(R"({"accounts":[{"phone":"13800000000","tokens":["tok-1"]}]})");
    options.extra_routes.push_back(PrimaryStreamRoutes(leases_));
    service_ = LocalService::Start(std::move(options));
  }

  // An empty token leaves the Authorization header out altogether, which is a different case from
  // sending an unknown token.
  velmora::HttpResponse Post(const std::string& path, const std::string& token, const std::string& body) {
    velmora::HttpRequest request;
    request.method = "POST";
    request.url = service_->BaseUrl() + path;
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body;
    return velmora::PerformHttpRequest(request);
  }

  std::shared_ptr<PrimaryStreamLeases> leases_;
  std::unique_ptr<LocalService> service_;
};

// The lease version comes back in the heartbeat reply. Another owner turns "owner" to false but
// keeps status 200, and a release succeeds even then.
TEST_F(PrimaryStreamRoutesTest, AnswersAsTheServiceDoes) {
  const std::string body = R"({"client_id":"c","lease_version":5,"platform":"app"})";
  const struct {
    const char* name;
    const char* path;
    std::string token;
    std::string body;
    bool other_owns;
    int status;
    const char* reply;  // null: not compared
  } cases[] = {
      {"heartbeat owner", "/primary-stream/heartbeat", "tok-1", body, false, 200, R"({"lease_version":5,"owner":true})"},
      {"heartbeat taken over", "/primary-stream/heartbeat", "tok-1", body, true, 200,
       R"({"lease_version":5,"owner":false})"},
      {"heartbeat no token", "/primary-stream/heartbeat", "", body, false, 401, nullptr},
      {"heartbeat unknown token", "/primary-stream/heartbeat", "nope", body, false, 401, nullptr},
      {"heartbeat no client", "/primary-stream/heartbeat", "tok-1", R"({"platform":"app"})", false, 400, nullptr},
      {"heartbeat not json", "/primary-stream/heartbeat", "tok-1", "client=c", false, 400, nullptr},
      {"release", "/primary-stream/release", "tok-1", body, true, 200, R"({"released":true})"},
      {"release no token", "/primary-stream/release", "", body, false, 401, nullptr},
  };
  for (const auto& c : cases) {
    leases_->SetOtherClientOwns(c.other_owns);
    const velmora::HttpResponse response = Post(c.path, c.token, c.body);
    EXPECT_EQ(response.status_code, c.status) << c.name;
    if (c.reply != nullptr) {
      // Parsing and dumping again removes differences in spacing and key order, so the expected
      // texts are written compact with sorted keys.
      EXPECT_EQ(nlohmann::json::parse(response.body).dump(), c.reply) << c.name;
    }
  }
  // Six of the eight cases are heartbeats; those refused with 400 or 401 are recorded too.
  EXPECT_EQ(service_->requests().ForPath("/primary-stream/heartbeat").size(), 6u);
}

}  // namespace
}  // namespace velmora::local_service
