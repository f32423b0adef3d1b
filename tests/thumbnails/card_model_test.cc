// The cards' pure parts: geometry at several DPIs, the hit test, the
// orientation fix-up, change flags and refresh decisions, host-region point
// samples, the diagnostics switch, sampling and event lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/thumbnails/card_geometry.h"
#include "app/thumbnails/card_host_region.h"
#include "app/thumbnails/card_layout_change.h"
#include "app/thumbnails/thumbnail_diag.h"
#include "tests/support/temp_folder.h"

namespace velmora::app {
namespace {

TEST(CardGeometryTest, RadiiAndPillsAtSeveralDpis) {
  const struct {
    std::int32_t dpi, corner, ring, ring_width;
  } cases[] = {{96, 8, 12, 3}, {144, 12, 18, 5}, {0, 8, 12, 3}, {192, 16, 24, 6}};
  for (const auto& c : cases) {
    EXPECT_EQ(CardCornerRadius(c.dpi), c.corner) << c.dpi;
    EXPECT_EQ(CardRingRadius(c.dpi), c.ring) << c.dpi;
    EXPECT_EQ(CardRingWidth(c.dpi), c.ring_width) << c.dpi;
  }
  const ShellRect card{10, 20, 190, 340};
  EXPECT_EQ(CardRingRect(card, 96), (ShellRect{6, 16, 194, 344}));
  EXPECT_EQ(CardMenuButtonRect(card, 96), (ShellRect{160, 28, 184, 52}));
  EXPECT_EQ(CardFooterRect(card, 96, false), (ShellRect{10, 310, 190, 340}));
  EXPECT_EQ(CardFooterRect(card, 96, true), (ShellRect{10, 298, 190, 340}));
  // Labels and badges: minimum widths, then per character.
  EXPECT_EQ(CardLabelRect(card, 96, 8).Width(), 66);
  EXPECT_EQ(CardLabelRect(card, 96, 0).Width(), 48);
  EXPECT_EQ(CardLabelRect(card, 96, 1).Width(), 44);
  EXPECT_EQ(CardBadgeRect(card, 96, 2).Width(), 44);
  EXPECT_EQ(CardBadgeRect(card, 96, 5).Width(), 63);
  EXPECT_EQ(CardBadgeRect(card, 96, 2), (ShellRect{140, 312, 184, 334}));
  // At 144 DPI each DIP term is scaled by itself.
  EXPECT_EQ(CardLabelRect(card, 144, 8).Width(), 27 + 8 * 9);
  EXPECT_EQ(CardMenuButtonRect(card, 144), (ShellRect{190 - 9 - 36, 32, 181, 68}));
}

TEST(CardGeometryTest, HitTestPrefersTheMenuAndOnlyAnActionableRenewalBadge) {
  const ShellRect card{0, 0, 180, 320};
  const CardBadge renew{1, L"续费", true};
  const struct {
    std::int32_t x, y;
    CardBadge badge;
    CardHit hit;
  } cases[] = {
      {160, 20, renew, kCardHitMenu},     {150, 8, renew, kCardHitMenu},
      {174, 20, renew, kCardHitNone},     {160, 32, renew, kCardHitNone},  // right and bottom edges are outside
      {150, 300, renew, kCardHitBadge},   {150, 300, {2, L"授权", false}, kCardHitNone},
      {150, 300, {1, L"续费", false}, kCardHitNone}, {90, 160, renew, kCardHitNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HitTestThumbnailCard(card, c.x, c.y, 96, c.badge), c.hit) << c.x << "," << c.y;
  }
}

TEST(CardGeometryTest, FrameRotationFollowsTheCardsShape) {
  const ShellRect portrait{0, 0, 180, 320};
  const ShellRect landscape{0, 0, 320, 180};
  const struct {
    ShellRect card;
    std::int32_t width, height, rotation, drawn;
  } cases[] = {
      {portrait, 1920, 1080, 0, 90},     // landscape picture on a portrait card turns
      {landscape, 1920, 1080, -90, 0},   // -90 is 270: looks portrait, turns back
      {portrait, 1080, 1920, 0, 0},      // shapes agree
      {landscape, 500, 500, 0, 90},      // a square is never landscape
      {ShellRect{}, 1920, 1080, 45, 45}, // no card: as delivered
      {portrait, 0, 1080, 180, 180},     // no size: as delivered
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CardFrameRotation(c.card, c.width, c.height, c.rotation), c.drawn)
        << c.width << "x" << c.height << " " << c.rotation;
  }
}

CardLayoutValues Base() {
  CardLayoutValues v;
  v.host_rect = {0, 0, 200, 340};
  v.card_rect = {10, 10, 190, 330};
  v.visible = true;
  v.footer_title = L"云手机1";
  v.footer_subtitle = L"剩余 2天3时";
  v.label_text = L"CN1";
  return v;
}

TEST(CardLayoutChangeTest, ChangeFlagsAndRefreshDecisions) {
  const struct {
    const char* name;
    void (*change)(CardLayoutValues&);
    bool windows_exist;
    bool host_visible;
    bool presented;
    bool regions, host, badge, preview;
  } cases[] = {
      {"nothing", [](CardLayoutValues&) {}, true, true, true, false, false, false, false},
      {"first layout", [](CardLayoutValues&) {}, false, false, false, true, true, true, true},
      {"selection only", [](CardLayoutValues& v) { v.selected = true; }, true, true, true, true, false, true, false},
      {"lease text", [](CardLayoutValues& v) { v.footer_subtitle = L"已到期"; }, true, true, true, true, false, true,
       false},
      {"placeholder", [](CardLayoutValues& v) { v.placeholder_caption = L"未租赁"; }, true, true, true, false, false,
       false, true},
      {"moved whole",
       [](CardLayoutValues& v) { v.host_rect = {0, 40, 200, 380}; }, true, true, true, true, true, true, false},
      {"resized",
       [](CardLayoutValues& v) {
         v.host_rect = {0, 0, 300, 200};
         v.card_rect = {10, 10, 290, 190};
       },
       true, true, true, true, true, true, true},
      {"dpi", [](CardLayoutValues& v) { v.dpi = 144; }, true, true, true, true, true, true, true},
      {"hidden host", [](CardLayoutValues&) {}, true, false, true, true, true, true, false},
      {"not presented", [](CardLayoutValues&) {}, true, true, false, false, false, false, true},
  };
  for (const auto& c : cases) {
    CardLayoutValues now = Base();
    c.change(now);
    const CardLayoutChange change = AnalyzeLayoutChange(Base(), now, c.windows_exist);
    const CardRefreshDecision d = DecideLayoutRefresh(change, c.host_visible, c.presented);
    EXPECT_EQ(d.reapply_regions, c.regions) << c.name;
    EXPECT_EQ(d.redraw_host, c.host) << c.name;
    EXPECT_EQ(d.redraw_badge, c.badge) << c.name;
    EXPECT_EQ(d.redraw_preview, c.preview) << c.name;
  }
  CardLayoutValues moved = Base();
  moved.host_rect = {0, 40, 200, 380};
  const CardLayoutChange change = AnalyzeLayoutChange(Base(), moved, true);
  EXPECT_FALSE(change.background_stale);  // a card moved whole keeps its cached layer
  EXPECT_FALSE(change.surface_changed);
}

TEST(CardHostRegionTest, PointSamplesOfTheShape) {
  HostRegionPlan plan;
  plan.host_width = 200;
  plan.host_height = 340;
  plan.card = {10, 10, 190, 330};
  plan.ring = {6, 6, 194, 334};
  plan.label = {16, 18, 82, 39};
  plan.menu = {160, 18, 184, 42};
  plan.footer = {10, 288, 190, 330};
  plan.badge = {140, 302, 184, 324};
  plan.label_shown = true;
  plan.footer_shown = true;
  const struct {
    int x, y;
    bool selected;
    bool inside;
  } samples[] = {
      {100, 150, false, false},  // the video
      {2, 2, false, true},       // outside the card
      {10, 10, false, true},     // a corner sliver outside the rounded card
      {40, 28, false, true},     // the label pill
      {172, 30, false, true},    // the menu button
      {100, 310, false, true},   // the footer
      {100, 150, true, false},   // a ring does not cover the video
      {14, 150, true, false},    // inside the card, inner of the ring
  };
  for (const auto& s : samples) {
    plan.selected = s.selected;
    EXPECT_EQ(BuildHostRegion(plan).contains(QPoint(s.x, s.y)), s.inside) << s.x << "," << s.y;
  }
  plan.footer_shown = false;
  EXPECT_FALSE(BuildHostRegion(plan).contains(QPoint(100, 310)));
  plan.badge_shown = true;
  EXPECT_TRUE(BuildHostRegion(plan).contains(QPoint(160, 312)));
  plan.host_width = 0;
  EXPECT_TRUE(BuildHostRegion(plan).isEmpty());
}

TEST(ThumbnailDiagTest, SwitchEventLinesAndSampling) {
  velmora::testing::TempFolder folder;
  const std::string exe = (folder.path() / "velmora_controller_app").string();
  EXPECT_FALSE(DecideThumbnailDiag(nullptr, exe));
  EXPECT_FALSE(DecideThumbnailDiag("", exe));
  EXPECT_TRUE(DecideThumbnailDiag("1", exe));
  EXPECT_TRUE(DecideThumbnailDiag("a long value that does not fit eight characters", exe));
  std::filesystem::create_directory(folder.path() / "velmora_thumbnail_diag.flag");  // a folder counts too
  EXPECT_TRUE(DecideThumbnailDiag(nullptr, exe));
  EXPECT_FALSE(DecideThumbnailDiag(nullptr, ""));

  PreviewEventFacts facts;
  facts.device_id = 42;
  facts.window = 18446744073709551615ull;
  facts.frame_width = 180;
  facts.frame_height = 320;
  EXPECT_EQ(BuildPreviewEventLine(L"shutdown_begin", facts, 1, L"", L""),
            L"[thumb-preview] shutdown_begin device_id=42 hwnd=18446744073709551615 has_frame=0 frame=180x320 "
            L"rotation=0 pending_frames=1");
  facts.label_text = L"CN42";
  facts.has_frame = true;
  EXPECT_EQ(BuildPreviewEventLine(L"submit_rejected", facts, 0, L"submit_stale_frame:7", L"suspended=1"),
            L"[thumb-preview] submit_rejected device_id=42 badge=CN42 hwnd=18446744073709551615 has_frame=1 "
            L"frame=180x320 rotation=0 pending_frames=0 presenter_failure=submit_stale_frame:7 suspended=1");

  const struct {
    std::uint64_t count, gap;
    bool due;
  } sampling[] = {{1, 0, true},    {3, 5, true},  {4, 5, false}, {29, 5, false},
                  {30, 5, true},   {60, 0, true}, {31, 119, false}, {31, 120, true}};
  for (const auto& s : sampling) EXPECT_EQ(PreviewSampleDue(s.count, s.gap), s.due) << s.count << " " << s.gap;
}

}  // namespace
}  // namespace velmora::app
