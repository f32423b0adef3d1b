#pragma once
// A local service seeded with one signed-in account and a shell state that
// points at it, for the tests of the service calls.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/shell_state/shell_state.h"
#include "tests/support/temp_folder.h"
#include "tools/local_service/local_service.h"

namespace velmora::testing {

inline constexpr char kPhone[] = "13800000000";
inline constexpr char kPassword[] = "secret";
inline constexpr char kToken[] = "fixed-token";

nlohmann::json StandardSeed();

// "YYYY-MM-DDTHH:MM:SS.mmmZ" for now plus `offset_ms`.
std::string UtcFromNowMs(long long offset_ms);

class ServiceCallTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Restarts the service with another seed; the state follows it.
  void Reseed(const nlohmann::json& seed);
  local_service::LocalService& service() { return *service_; }
  std::vector<local_service::RecordedRequest> Seen(const std::string& path) {
    return service_->requests().ForPath(path);
  }
  void Fail(const std::string& path, int status, const std::string& body);

  std::unique_ptr<TempFolder> temp_;
  std::filesystem::path folder_;
  std::unique_ptr<local_service::LocalService> service_;
  std::unique_ptr<app::ShellState> state_;
};

}  // namespace velmora::testing
