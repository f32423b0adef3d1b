// The fuzz body over real streams cut and damaged in many ways, so that every
// build (and the sanitizer build above all) checks that no parser reads past
// its input.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "tests/support/temp_folder.h"
#include "tests/vykrtc/h265_clips.h"
#include "tests/vykrtc/h265_fuzz_body.h"

namespace vykrtc::testing {
namespace {

TEST(H265ParsersRobustness, CutAndDamagedAccessUnits) {
  const auto units = MakeClip(velmora::testing::TempFolder().path(), {160, 128, 3, 3});
  ASSERT_EQ(units.size(), 3u);
  std::mt19937 random(1234);
  for (const AccessUnit& unit : units) {
    for (size_t cut = 0; cut <= unit.size(); ++cut) {
      // Copies of exactly the cut length, so a read past the end is a read
      // outside the allocation.
      const std::vector<uint8_t> prefix(unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(cut));
      RunH265ParsersOnce(prefix.data(), prefix.size());
      const std::vector<uint8_t> suffix(unit.begin() + static_cast<std::ptrdiff_t>(cut), unit.end());
      RunH265ParsersOnce(suffix.data(), suffix.size());
    }
    for (int round = 0; round < 2000; ++round) {
      std::vector<uint8_t> damaged = unit;
      const int flips = 1 + static_cast<int>(random() % 8);
      for (int i = 0; i < flips; ++i) damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
      damaged.resize(damaged.size() - random() % std::min<size_t>(damaged.size(), 40));
      RunH265ParsersOnce(damaged.data(), damaged.size());
    }
  }
  std::vector<uint8_t> noise(512);
  for (int round = 0; round < 3000; ++round) {
    for (auto& byte : noise) byte = static_cast<uint8_t>(random());
    noise[0] = 0;
    noise[1] = 0;
    noise[2] = 1;
    const size_t size = random() % noise.size();
    const std::vector<uint8_t> input(noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(size));
    RunH265ParsersOnce(input.data(), input.size());
  }
}

}  // namespace
}  // namespace vykrtc::testing
