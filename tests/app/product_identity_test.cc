/*
 * Checks the window titles and version values: an empty tag, a null status and an empty status
 * must each leave the bare product name, with no brackets and no trailing space.
 */
#include "app/foundation/product_identity.h"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

TEST(ProductIdentity, Titles) {
  EXPECT_EQ(FormatTitleWithTag(L""), L"VYK云手机");
  EXPECT_EQ(FormatTitleWithTag(L"May  3 2026 15:22:15"), L"VYK云手机 [May  3 2026 15:22:15]");
  EXPECT_EQ(FormatTitleWithStatus(nullptr), L"VYK云手机");
  EXPECT_EQ(FormatTitleWithStatus(L""), L"VYK云手机");
  EXPECT_EQ(FormatTitleWithStatus(L"连接中"), L"VYK云手机 (连接中)");
  EXPECT_STREQ(GetControlPanelTitle(), L"实时控制面板");
  EXPECT_FALSE(IsWindows7());
  EXPECT_EQ(AppVersionName(), L"1.48");
  EXPECT_EQ(AppVersionCode(), 148);
  EXPECT_NE(ExecutablePathOrUnknown(), L"(unknown)");
}

}  // namespace
}  // namespace velmora::app
