// The main window's layout and the page layouts, checked against worked
// examples at 96 DIP per logical pixel, and every page's texts against the
// shell's own fonts.

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <cstdlib>

#include "app/shell/logic/page_layouts.h"
#include "app/shell/logic/shell_dpi.h"
#include "app/shell/logic/shell_layout.h"
#include "app/shell/logic/shell_texts.h"
#include "app/shell/pages/push_panel_geometry.h"
#include "app/shell/paint/shell_fonts.h"
#include "tests/shell/shell_test_state.h"
#include "tests/support/xvfb_server.h"

namespace velmora::app {
namespace {

using testing::AddDevice;

TEST(ShellLayout, SignInCardAndFormRows) {
  struct Case {
    std::int32_t w, h;
    ShellRect card;
  };
  const Case cases[] = {
      {430, 720, {24, 100, 406, 620}},  // the design size
      {300, 500, {24, 28, 276, 472}},   // never closer than 28 to the top
      {1000, 800, {270, 140, 730, 660}},
  };
  for (const Case& c : cases) EXPECT_EQ(ComputeLoginCardRect(c.w, c.h, 96), c.card) << c.w << "x" << c.h;

  ShellState state;
  LayoutShellFrame(&state, 430, 720, 96);
  const ShellFrameRects& f = state.frame;
  EXPECT_EQ(f.password_tab_rect, (ShellRect{60, 220, 211, 268}));
  EXPECT_EQ(f.sms_tab_rect, (ShellRect{219, 220, 370, 268}));
  EXPECT_EQ(f.phone_edit_rect, (ShellRect{60, 308, 370, 356}));
  EXPECT_EQ(f.password_edit_rect, (ShellRect{60, 394, 370, 442}));
  EXPECT_EQ(f.remember_box_rect, (ShellRect{60, 456, 190, 480}));
  EXPECT_EQ(f.login_button_rect, (ShellRect{60, 494, 370, 544}));
  EXPECT_EQ(f.login_message_rect, (ShellRect{60, 560, 370, 602}));
  EXPECT_TRUE(f.sms_code_edit_rect.IsEmpty());
  EXPECT_EQ(f.close_button_rect, (ShellRect{384, 12, 416, 44}));
  EXPECT_EQ(f.minimise_button_rect, (ShellRect{344, 12, 376, 44}));
  EXPECT_EQ(f.caption_rect, (ShellRect{12, 0, 332, 52}));
}

TEST(ShellLayout, SmsModeKeepsTheCodeEditWideEnough) {
  ShellState state;
  state.login_mode = 1;
  LayoutShellFrame(&state, 430, 720, 96);
  EXPECT_EQ(state.frame.sms_code_edit_rect.Width(), 310 - 118);
  EXPECT_EQ(state.frame.send_code_rect.Width(), 108);
  // A content width of 250: the code edit stays 160 wide, the button gets
  // the rest.
  LayoutShellFrame(&state, 370, 720, 96);
  const ShellFrameRects& f = state.frame;
  EXPECT_EQ(f.login_card_rect.Width() - 72, 250);
  EXPECT_EQ(f.sms_code_edit_rect.Width(), 160);
  EXPECT_EQ(f.send_code_rect.Width(), 80);
  EXPECT_TRUE(f.password_edit_rect.IsEmpty());
  EXPECT_TRUE(f.remember_row_rect.IsEmpty());
}

TEST(ShellLayout, DashboardFilterPanelAndHeaderButtons) {
  // F = W - 22 - 128; the panel is 188..220 wide with 500 to spare.
  struct Case {
    std::int32_t content_width;
    std::int32_t panel;
  };
  for (const Case c : {Case{700, 200}, Case{600, 188}, Case{720, 220}, Case{900, 220}}) {
    ShellState state;
    state.active_view = kDashboardView;
    LayoutShellFrame(&state, c.content_width + 150, 820, 96);
    EXPECT_EQ(state.frame.device_panel_rect.Width(), c.panel) << c.content_width;
  }
  ShellState state;
  state.active_view = kDashboardView;
  LayoutShellFrame(&state, 1220, 820, 96);
  const ShellFrameRects& f = state.frame;
  EXPECT_EQ(f.sidebar_rect, (ShellRect{0, 0, 108, 820}));
  EXPECT_EQ(f.nav_item_rects[1], (ShellRect{12, 164, 96, 212}));
  EXPECT_EQ(f.nav_item_rects[5], (ShellRect{12, 744, 96, 792}));
  EXPECT_EQ(f.refresh_button_rect.Width(), 88);
  EXPECT_EQ(f.logout_button_rect.right, f.content_header_rect.right - 10);
  EXPECT_FALSE(f.search_edit_rect.IsEmpty());
  EXPECT_EQ(f.toolbar_item_rects[0].left, f.content_header_rect.left + 10);
  for (std::size_t i = 1; i < f.toolbar_item_rects.size(); ++i) {
    EXPECT_GE(f.toolbar_item_rects[i].Width(), 42);
    EXPECT_EQ(f.toolbar_item_rects[i].left, f.toolbar_item_rects[i - 1].right + 8);
  }
  EXPECT_TRUE(f.group_manage_rect.IsEmpty()) << "the manage button is the group tab's";

  // Another page: no filter panel, no search edit, the band across.
  state.active_page = 4;
  LayoutShellFrame(&state, 1220, 820, 96);
  EXPECT_TRUE(state.frame.device_panel_rect.IsEmpty());
  EXPECT_TRUE(state.frame.search_edit_rect.IsEmpty());
  EXPECT_EQ(state.frame.content_header_rect, (ShellRect{128, 94, 1198, 150}));
  EXPECT_TRUE(state.card_rects_by_device.empty());
}

TEST(ShellLayout, HeaderButtonWidthsFollowTheBand) {
  // The band is the content frame less 14 on each side; its width decides
  // the buttons: 300 gives 88, 150 gives the 72 minimum.
  for (const auto& [band, width] : {std::pair{300, 88}, std::pair{150, 72}}) {
    ShellState state;
    state.active_view = kDashboardView;
    state.active_page = 4;
    LayoutShellFrame(&state, 128 + band + 22, 820, 96);
    EXPECT_EQ(state.frame.refresh_button_rect.Width(), width) << band;
  }
}

TEST(ShellLayout, ToolStripShrinksItemsButNotBelow42) {
  ShellState state;
  state.active_view = kDashboardView;
  // At 944 the panel is 220 wide and the strip has 310 pixels: f = 0.5.
  LayoutShellFrame(&state, 944, 820, 96);
  const auto& items = state.frame.toolbar_item_rects;
  const std::int32_t s = state.frame.content_header_rect.left + 10;
  EXPECT_EQ(items[0].left, s);
  EXPECT_EQ(items[0].Width(), 42);
  EXPECT_EQ(items[4].Width(), 48);
  const std::int32_t e = state.frame.refresh_button_rect.left - 10;
  EXPECT_EQ(e - s, 310);
  EXPECT_EQ(items[6].right, e) << "the last item is cut at the strip's end";
  EXPECT_LE(items[6].Width(), 43);
}

TEST(ShellLayout, ScaledLayoutScalesEachConstant) {
  ShellState state;
  LayoutShellFrame(&state, 645, 1080, 144);
  EXPECT_EQ(state.frame.login_card_rect, (ShellRect{36, 150, 609, 930}));
  EXPECT_EQ(state.frame.close_button_rect, (ShellRect{645 - 21 - 48, 18, 645 - 21, 66}));
}

TEST(CardGrid, WorkedExampleAndScrolling) {
  const ShellRect viewport = {0, 0, 1000, 400};
  ShellCardGridLayout grid = ComputeCardGrid(viewport, 12, {}, 0, 96);
  ASSERT_EQ(grid.card_rects.size(), 12u);
  EXPECT_EQ(grid.card_rects[0], (ShellRect{0, 0, 156, 277}));
  EXPECT_EQ(grid.card_rects[5].right, 996);
  EXPECT_EQ(grid.card_rects[6].top, 289) << "the seventh card wraps";
  EXPECT_EQ(grid.scroll.content_height, 566);
  EXPECT_EQ(grid.scroll.maximum, 166);
  EXPECT_EQ(grid.preview_rects[0], (ShellRect{4, 4, 152, 273}));

  grid = ComputeCardGrid(viewport, 12, {}, 500, 96);
  EXPECT_EQ(grid.scroll.offset, 166) << "an offset past the end is clamped";
  EXPECT_EQ(grid.card_rects[6].top, 289 - 166);
  EXPECT_FALSE(grid.card_rects[0].IsEmpty()) << "partly visible cards keep their rectangle";

  // Mixed orientations share a row as high as its highest card.
  grid = ComputeCardGrid(viewport, 3, {true, false, true}, 0, 96);
  EXPECT_EQ(grid.card_rects[0], (ShellRect{0, 0, 277, 156}));
  EXPECT_EQ(grid.card_rects[1].left, 289);
  EXPECT_EQ(grid.scroll.content_height, 277);

  // A narrow viewport still gets 156 cards, one per row.
  grid = ComputeCardGrid({0, 0, 100, 400}, 2, {}, 0, 96);
  EXPECT_EQ(grid.card_rects[1].left, 0);
  EXPECT_EQ(grid.card_rects[1].top, 289);

  grid = ComputeCardGrid(viewport, 0, {}, 0, 96);
  EXPECT_TRUE(grid.card_rects.empty());
  EXPECT_EQ(grid.scroll.maximum, 0);
}

TEST(CardGrid, DeviceListStoresCardsByDeviceIndexWithAScrollBar) {
  ShellState state;
  state.active_view = kDashboardView;
  for (int i = 1; i <= 30; ++i) AddDevice(state, i, "c" + std::to_string(i));
  LayoutShellFrame(&state, 1220, 820, 96);
  ASSERT_EQ(state.card_rects_by_device.size(), 30u);
  EXPECT_GT(state.device_list_scroll.maximum, 0);
  const ShellRect& track = state.frame.scroll_track_rect;
  EXPECT_EQ(track.Width(), 5);
  EXPECT_EQ(track.right, state.frame.content_rect.right);
  EXPECT_GE(state.frame.scroll_thumb_rect.Height(), 34);
  EXPECT_EQ(state.frame.scroll_thumb_rect.top, track.top);

  // Filtered out devices have no card.
  state.device_filter.search_text = L"c3";
  LayoutShellFrame(&state, 1220, 820, 96);
  EXPECT_FALSE(state.card_rects_by_device[2].IsEmpty());
  EXPECT_TRUE(state.card_rects_by_device[0].IsEmpty());
  EXPECT_TRUE(state.frame.scroll_track_rect.IsEmpty()) << "nothing to scroll";
}

TEST(PageLayouts, PersonalCentreColumnsNoticesAndActivation) {
  ShellState state;
  auto content_width = [&](std::int32_t w) {
    state.active_view = kDashboardView;
    LayoutShellFrame(&state, w + 128 + 14 + 14 + 22, 820, 96);
    return state.frame.content_rect.Width();
  };
  state.active_page = 5;
  ASSERT_EQ(content_width(590), 590);
  // Two columns: tile 6 starts the fourth row.
  EXPECT_EQ(state.frame.account_tile_rects[1].top, state.frame.account_tile_rects[0].top);
  EXPECT_GT(state.frame.account_tile_rects[2].top, state.frame.account_tile_rects[1].top);
  content_width(600);
  EXPECT_EQ(state.frame.account_tile_rects[2].top, state.frame.account_tile_rects[0].top);
  EXPECT_GT(state.frame.account_tile_rects[3].top, state.frame.account_tile_rects[0].top);
  content_width(900);
  EXPECT_EQ(state.frame.account_tile_rects[4].top, state.frame.account_tile_rects[0].top);
  EXPECT_FALSE(state.frame.update_button_rect.IsEmpty());
  EXPECT_EQ(state.frame.update_text_rect.right, state.frame.update_button_rect.left - 12);

  state.active_page = 4;
  for (int i = 0; i < 10; ++i) state.account.notices.push_back({L"t", L"c"});
  LayoutShellFrame(&state, 1220, 520, 96);
  // Content height 520 - 94 - 56 - 12 - 14 - 22 - 14 = 308: the list below
  // the 92 header and 14 gap holds two items of 94 every 104.
  EXPECT_EQ(state.frame.notice_card_rects.size(), 2u);
  EXPECT_EQ(state.frame.notice_title_rects.size(), state.frame.notice_card_rects.size());

  state.active_page = 3;
  LayoutShellFrame(&state, 1220, 820, 96);
  EXPECT_EQ(state.frame.page_rects[0].Height(), 152);
  EXPECT_EQ(state.frame.page_rects[1].left, state.frame.page_rects[0].right + 16);
  content_width(500);
  EXPECT_EQ(state.frame.page_rects[1].left, state.frame.page_rects[0].left) << "stacked below 560";
}

TEST(PageLayouts, CloudDriveRowsAndPushTargets) {
  ShellState state;
  state.active_view = kDashboardView;
  state.active_page = 2;
  for (int i = 0; i < 20; ++i) state.cloud_files.push_back({i + 1, L"f"});
  for (int id = 1; id <= 3; ++id) {
    AddDevice(state, id);
    testing::AddActiveLease(state, id, id * 10);
    state.selected_ids.insert(id);
  }
  LayoutShellFrame(&state, 1220, 820, 96);
  const ShellFrameRects& f = state.frame;
  ASSERT_FALSE(f.file_row_rects.empty());
  EXPECT_LT(f.file_row_rects.size(), 20u) << "only the rows that fit";
  EXPECT_EQ(f.file_row_rects.size(), f.file_delete_button_rects.size());
  EXPECT_EQ(f.file_row_rects[1].top - f.file_row_rects[0].top, 74);
  EXPECT_EQ(f.file_delete_button_rects[0].right, f.file_row_rects[0].right);
  EXPECT_LE(f.push_target_rects.size(), 2u) << "three targets show two tiles at most";
  EXPECT_EQ(f.page_rects[18].Height(), 18) << "and reserve the footer line";
}

// Every page at the window's smallest dashboard size, at two scales, laid
// out with the line heights of the shell's own fonts: each text's lines, as
// measured in the font it is drawn with, fit its rectangle, the rectangle
// lies inside the card it is drawn on, and no two texts overlap.
TEST(PageLayouts, EveryTextFitsItsBoxAndCoversNoOtherAtTheSmallestWindow) {
  // The toolkit measures fonts only with a display: an X server of the
  // test's own.
  velmora::testing::XvfbServer server;
  ASSERT_TRUE(server.Start()) << "Xvfb did not start";
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  int argc = 1;
  char program[] = "shell_logic_tests";
  char* argv[] = {program, nullptr};
  QGuiApplication application(argc, argv);

  struct Text {
    std::string name;
    ShellRect rect;
    const QFont* font = nullptr;  // null: the text lays out its lines itself (a stat box)
    ShellRect card;               // empty: drawn on the window
    std::wstring wrapped = {};    // a text that wraps at the rectangle's width; empty: one line
  };
  auto overlap = [](const ShellRect& a, const ShellRect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  };
  auto inside = [](const ShellRect& r, const ShellRect& card) {
    return card.left <= r.left && r.right <= card.right && card.top <= r.top &&
           r.bottom <= card.bottom;
  };
  auto needed_height = [](const Text& text) {
    const QFontMetrics metrics(*text.font);
    if (text.wrapped.empty()) return metrics.height();
    return metrics
        .boundingRect(QRect(0, 0, text.rect.Width(), 1 << 20),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                      QString::fromStdWString(text.wrapped))
        .height();
  };
  for (const std::int32_t dpi : {96, 144}) {
    const ShellFonts fonts = MakeShellFonts(dpi, dpi);
    // A selected device with a lease shows a target tile on the cloud drive;
    // without one its panel shows the empty text.
    for (const bool target : {false, true}) {
      for (std::int32_t page = 0; page <= 5; ++page) {
        ShellState state;
        state.active_view = kDashboardView;
        state.active_page = page;
        state.line_heights = MeasureShellLineHeights(fonts);
        for (int i = 0; i < 3; ++i) state.account.notices.push_back({L"t", L"c"});
        for (int id = 1; id <= 3; ++id) AddDevice(state, id, "HE-710" + std::to_string(id));
        if (target) {
          testing::AddActiveLease(state, 1, 10);
          state.selected_ids.insert(1);
        }
        SyncPageTexts(&state);
        LayoutShellFrame(&state, ScaleForDpi(980, dpi), ScaleForDpi(720, dpi), dpi);
        const ShellFrameRects& f = state.frame;
        const ShellPageTexts& t = state.page_texts;
        std::vector<Text> texts = {{"page title", f.page_title_rect, &fonts.heading},
                                   {"page subtitle", f.page_subtitle_rect, &fonts.small}};
        auto add = [&texts](std::string name, const ShellRect& rect, const QFont* font,
                            const ShellRect& card, std::wstring wrapped = {}) {
          texts.push_back({std::move(name), rect, font, card, std::move(wrapped)});
        };
        if (page == 0) {
          const ShellRect& panel = f.device_panel_rect;
          add("device panel title", f.device_panel_title_rect, &fonts.heading, panel);
          add("search cue", f.search_text_rect, &fonts.small, f.search_box_rect);
          add("search button", f.search_button_rect, &fonts.small, f.search_box_rect);
          for (std::size_t i = 0; i < f.list_tab_rects.size(); ++i) {
            add("list tab " + std::to_string(i), f.list_tab_rects[i], &fonts.small, panel);
          }
          add("group label", f.group_label_rect, &fonts.heading, panel);
          add("group manage", f.group_manage_rect, &fonts.small, panel);
          for (std::size_t i = 0; i < f.toolbar_item_rects.size(); ++i) {
            add("tool " + std::to_string(i), f.toolbar_item_rects[i], &fonts.small,
                f.content_header_rect);
          }
        } else if (page == 2) {
          const auto& slot = f.page_rects;
          add("banner icon", slot[3], &fonts.heading, slot[2]);
          add("banner title", slot[4], &fonts.heading, slot[2]);
          add("banner text", slot[5], &fonts.small, slot[2], t.disk_banner_text);
          add("targets stat", slot[6], nullptr, slot[2]);
          add("files stat", slot[7], nullptr, slot[2]);
          add("upload title", slot[10], &fonts.body, slot[9]);
          add("upload text", slot[11], &fonts.small, slot[9], t.transfer_hint);
          add("choose devices", slot[12], &fonts.small, slot[9]);
          add("upload", slot[13], &fonts.small, slot[9]);
          add("targets title", slot[15], &fonts.body, slot[14]);
          add("targets hint", slot[16], &fonts.small, slot[14]);
          if (f.push_target_rects.empty()) {
            add("targets empty", slot[17], &fonts.small, slot[14], t.push_panel_empty_text);
          }
          add("targets summary", slot[18], &fonts.small, slot[14]);
          for (std::size_t i = 0; i < f.push_target_rects.size(); ++i) {
            const PushTargetTileLines lines =
                LayoutPushTargetTileLines(f.push_target_rects[i], dpi, state.line_heights.small);
            add("target name " + std::to_string(i), lines.name, &fonts.small,
                f.push_target_rects[i]);
            add("target number " + std::to_string(i), lines.number, &fonts.small,
                f.push_target_rects[i]);
          }
          add("notes title", slot[20], &fonts.body, slot[19]);
          for (std::size_t i = 21; i <= 23; ++i) {
            add("notes line " + std::to_string(i - 20), slot[i], &fonts.small, slot[19]);
          }
          add("library title", slot[25], &fonts.body, slot[24]);
          add("library subtitle", slot[26], &fonts.small, slot[24]);
          add("library count", slot[27], &fonts.small, slot[24]);
          add("library empty", slot[28], &fonts.body, slot[24]);
        } else if (page == 4) {
          add("notices title", f.notices_title_rect, &fonts.heading, f.notices_header_rect);
          add("notices subtitle", f.notices_subtitle_rect, &fonts.small, f.notices_header_rect);
          for (std::size_t i = 0; i < f.notice_title_rects.size(); ++i) {
            add("notice title " + std::to_string(i), f.notice_title_rects[i], &fonts.body,
                f.notice_card_rects[i]);
            add("notice body " + std::to_string(i), f.notice_body_rects[i], &fonts.small,
                f.notice_card_rects[i], state.account.notices[i].content);
          }
        } else if (page == 5) {
          const ShellRect& header = f.account_header_rect;
          add("account title", f.account_title_rect, &fonts.heading, header);
          add("account subtitle", f.account_subtitle_rect, &fonts.small, header);
          add("client chip", f.account_chip_rect, &fonts.small, header);
          add("tiles title", f.account_tiles_title_rect, &fonts.body, f.account_tiles_panel_rect);
          for (std::size_t i = 0; i < 12; ++i) {
            const ShellRect& tile = f.account_tile_rects[i];
            add("tile title " + std::to_string(i), f.account_tile_title_rects[i], &fonts.small,
                tile);
            add("tile subtitle " + std::to_string(i), f.account_tile_subtitle_rects[i],
                &fonts.small, tile);
          }
          add("version title", f.version_title_rect, &fonts.body, f.version_panel_rect);
          add("version text", f.version_text_rect, &fonts.small, f.version_panel_rect);
          add("update title", f.update_title_rect, &fonts.body, f.update_panel_rect);
          add("update text", f.update_text_rect, &fonts.small, f.update_panel_rect);
          add("update button", f.update_button_rect, &fonts.small, f.update_panel_rect);
        }
        for (std::size_t i = 0; i < texts.size(); ++i) {
          const Text& text = texts[i];
          if (text.rect.IsEmpty()) continue;
          const std::string where = "page " + std::to_string(page) + " at " + std::to_string(dpi) +
                                    " DIP" + (target ? " with a target: " : ": ") + text.name;
          if (text.font != nullptr) {
            EXPECT_GE(text.rect.Height(), needed_height(text)) << where << " is cut";
          }
          if (!text.card.IsEmpty()) {
            EXPECT_TRUE(inside(text.rect, text.card)) << where << " leaves its card";
          }
          for (std::size_t j = i + 1; j < texts.size(); ++j) {
            if (texts[j].rect.IsEmpty()) continue;
            EXPECT_FALSE(overlap(text.rect, texts[j].rect))
                << where << " and " << texts[j].name << " overlap";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmora::app
