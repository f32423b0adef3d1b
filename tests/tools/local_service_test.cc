// The loopback stand-in itself: faults, token checks and the executable.
#include <gtest/gtest.h>
#include <httplib.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/temp_folder.h"
#include "tools/local_service/local_service.h"

namespace velmora::local_service {
namespace {

using nlohmann::json;

json Seed() {
  return json{{"accounts", json::array({json{{"phone", "1"}, {"password", "pw"}, {"tokens", {"t"}},
                                             {"devices", json::array({json{{"id", 1}}})}}})}};
}

TEST(LocalService, FaultsCountDownAndTokensAreChecked) {
  LocalServiceOptions options;
  options.seed = Seed();
  auto service = LocalService::Start(options);
  httplib::Client client("127.0.0.1", service->port());
  const httplib::Headers auth = {{"Authorization", "Bearer t"}};

  auto unauthorised = client.Get("/devices");
  ASSERT_TRUE(unauthorised);
  EXPECT_EQ(unauthorised->status, 401);
  EXPECT_TRUE(json::parse(unauthorised->body).contains("message"));

  Fault fault;
  fault.status = 503;
  fault.body = R"({"message":"busy"})";
  fault.times = 1;
  service->faults().Set("/devices", fault);
  auto failed = client.Get("/devices", auth);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 503);
  auto served = client.Get("/devices", auth);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(json::parse(served->body), json::parse(R"([{"id":1}])"));

  Fault malformed;
  malformed.malformed = true;
  service->faults().Set("/devices", malformed);
  auto broken = client.Get("/devices", auth);
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 200);
  EXPECT_TRUE(json::parse(broken->body, nullptr, false).is_discarded());

  auto bad_body = client.Post("/auth/login/password", "[1]", "application/json");
  ASSERT_TRUE(bad_body);
  EXPECT_EQ(bad_body->status, 400);
  EXPECT_EQ(service->requests().Count(), 5u);
}

TEST(LocalService, StopWakesADelayedRequest) {
  auto service = LocalService::Start(LocalServiceOptions{});
  Fault slow;
  slow.delay_ms = 60'000;
  service->faults().Set("/slow", slow);
  std::thread caller([port = service->port()] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    client.Get("/slow");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  service->Stop();
  caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(LocalService, PaymentRepliesAndPaidOrdersGrantTheirLease) {
  LocalServiceOptions options;
  options.seed = json::parse(R"({"accounts": [{"phone": "1", "tokens": ["t"], "devices": [{"id": 1}],
      "leases": [{"id": 5, "end_at": "2030-01-01T00:00:00Z", "device": {"id": 1}}]}],
      "packages": [{"id": 7, "name": "标准", "prices": {"day": 1.5, "month": 30}}],
      "pay_reply": {"pay_qr_image": "data:image/png;base64,AAAA"}})");
  auto service = LocalService::Start(options);
  httplib::Client client("127.0.0.1", service->port());
  const httplib::Headers auth = {{"Authorization", "Bearer t"}};
  auto create = [&](const json& body) {
    auto reply = client.Post("/pay/alipay/create", auth, body.dump(), "application/json");
    return reply && reply->status == 200 ? json::parse(reply->body) : json();
  };

  const json bought = create({{"mode", "new"}, {"plan", "day"}, {"package_id", 7}, {"lease_id", 0}});
  EXPECT_EQ(bought["pay_qr_image"], "data:image/png;base64,AAAA");
  EXPECT_EQ(bought["pay_url"], "https://pay.invalid/order/" + bought["out_trade_no"].get<std::string>());
  ASSERT_TRUE(client.Post("/test/pay/reply", R"({"pay_url": "file:///etc/passwd", "pay_qr_code": ""})",
                          "application/json"));
  const json renewal = create({{"mode", "renew"}, {"plan", "month"}, {"package_id", 7}, {"lease_id", 5}});
  EXPECT_EQ(renewal["pay_url"], "file:///etc/passwd");
  EXPECT_EQ(renewal["pay_qr_code"], "");

  auto set_status = [&](const json& order, const std::string& status) {
    json body{{"out_trade_no", order["out_trade_no"]}, {"status", status}};
    auto reply = client.Post("/test/pay/orders/status", body.dump(), "application/json");
    return reply ? reply->status : 0;
  };
  auto account = [&] { return service->state().With([](json& data) { return data["accounts"][0]; }); };
  EXPECT_EQ(set_status(bought, "pending"), 200);
  EXPECT_EQ(account()["leases"].size(), 1u);
  EXPECT_EQ(set_status(bought, "paid"), 200);
  EXPECT_EQ(set_status(bought, "success"), 200);  // granted once only
  EXPECT_EQ(account()["leases"].size(), 2u);
  EXPECT_EQ(account()["devices"].size(), 2u);
  EXPECT_EQ(set_status(renewal, "paid_pending_device"), 200);
  EXPECT_GT(account()["leases"][0]["end_at"].get<std::string>(), "2030-01-30");
  auto status = client.Get("/pay/orders/status?out_trade_no=" + renewal["out_trade_no"].get<std::string>(), auth);
  ASSERT_TRUE(status);
  EXPECT_EQ(json::parse(status->body)["status"], "paid_pending_device");
  EXPECT_EQ(set_status(json{{"out_trade_no", "nope"}}, "paid"), 404);
}

TEST(LocalService, UpdateManifestAndPackage) {
  LocalServiceOptions options;
  options.seed = json{{"update_manifest", {{"version_code", 149}}}};
  auto service = LocalService::Start(options);
  httplib::Client client("127.0.0.1", service->port());
  auto manifest = client.Get("/app/windows/update.json");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(json::parse(manifest->body), (json{{"version_code", 149}}));
  ASSERT_TRUE(client.Post("/test/update/manifest", "not json at all", "text/plain"));
  EXPECT_EQ(client.Get("/app/windows/update.json")->body, "not json at all");

  auto package = client.Post("/test/update/package", R"({"size": 3, "pattern": "abc", "extra": 2})", "application/json");
  ASSERT_TRUE(package);
  // The digest is that of the faithful three bytes.
  EXPECT_EQ(json::parse(package->body)["sha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(client.Get("/downloads/x.exe")->body, "abcab");
  ASSERT_TRUE(client.Post("/test/update/package", R"({"size": 5, "pattern": "abc", "short_by": 2})", "application/json"));
  EXPECT_EQ(client.Get("/downloads/x.exe")->body, "abc");
  ASSERT_TRUE(client.Post("/test/update/package", R"({"size": 5, "status": 404})", "application/json"));
  EXPECT_EQ(client.Get("/downloads/x.exe")->status, 404);
}

TEST(LocalService, ExecutablePrintsItsPortAndServesTheSeed) {
  const velmora::testing::TempFolder temp;
  const std::filesystem::path seed_file = temp.path() / "seed.json";
  std::ofstream(seed_file) << Seed().dump();

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(VELMORA_LOCAL_SERVICE_PATH, VELMORA_LOCAL_SERVICE_PATH, "--port", "0", "--seed", seed_file.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // Ends the child on every way out of the test, failed assertions included.
  struct ChildGuard {
    pid_t pid;
    bool reaped = false;
    ~ChildGuard() {
      if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } guard{child};
  std::string line;
  pollfd ready{out[0], POLLIN, 0};
  char c = 0;
  while (line.find('\n') == std::string::npos && poll(&ready, 1, 5000) == 1 && read(out[0], &c, 1) == 1) line += c;
  close(out[0]);
  ASSERT_EQ(line.rfind("port=", 0), 0u) << line;
  const int port = std::stoi(line.substr(5));

  httplib::Client client("127.0.0.1", port);
  auto devices = client.Get("/devices", httplib::Headers{{"Authorization", "Bearer t"}});
  ASSERT_TRUE(devices);
  EXPECT_EQ(devices->status, 200);
  auto fault = client.Post("/__control/fault", R"({"path":"/devices","status":500,"times":1})", "application/json");
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->status, 200);
  EXPECT_EQ(client.Get("/devices", httplib::Headers{{"Authorization", "Bearer t"}})->status, 500);
  auto seen = client.Get("/__control/requests");
  ASSERT_TRUE(seen);
  EXPECT_EQ(json::parse(seen->body).size(), 2u);

  kill(child, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500 && !guard.reaped; ++i) {
    guard.reaped = waitpid(child, &status, WNOHANG) == child;
    if (!guard.reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(guard.reaped);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace velmora::local_service
