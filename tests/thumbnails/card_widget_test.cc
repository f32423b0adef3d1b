// A card with the software presenter in a window under a private X server:
// frames, render requests, suspension, the teardown steps and what comes
// late, undrawable frames, and the card's own clicks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/presenters/presenter_renderer.h"
#include "app/presenters/video_presenter.h"
#include "app/thumbnails/thumbnail_preview.h"
#include "app/thumbnails/thumbnail_slot.h"
#include "app/thumbnails/thumbnail_viewport.h"
#include "tests/presenters/test_pictures.h"
#include "base/text_conversion.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "tests/thumbnails/shell_log_messages.h"
#include "tests/thumbnails/wall_fakes.h"
#include "tests/thumbnails/widget_test_environment.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using presenters::testing::MakeSolidFrame;
using presenters::testing::PictureSpec;
using presenters::testing::Rgb;
using testing::MessagesWithPrefix;
using testing::ShellLogMessages;

[[maybe_unused]] auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::WidgetTestEnvironment("card_test"));

// The main window's stand-in: counts the presses that reach it.
class ShellStandIn : public QWidget {
 public:
  int presses = 0;
  QPoint last_press;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    ++presses;
    last_press = event->position().toPoint();
  }
};

class CardWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_window_.resize(800, 600);
    viewport_ = new QWidget(&shell_window_);
    viewport_->setGeometry(40, 30, 700, 500);
    shell_window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell_window_));
  }

  ShellThumbnailCardLayout LayoutOf(std::int64_t device, int column = 0) {
    ShellThumbnailCardLayout layout;
    layout.parent = viewport_;
    layout.device_id = device;
    layout.log_state = log_;
    layout.label_text = L"CN" + std::to_wstring(device);
    layout.footer_title = L"云手机" + std::to_wstring(device);
    layout.footer_subtitle = L"剩余 2天3时";
    layout.badge_kind = 1;
    layout.badge_text = L"续费";
    layout.badge_actionable = true;
    layout.visible = true;
    layout.host_rect = {10 + column * 200, 10, 200 + column * 200, 350};
    layout.card_rect = {14 + column * 200, 14, 196 + column * 200, 346};
    layout.dpi = 96;
    return layout;
  }

  std::shared_ptr<ShellThumbnailCard> MakeCard(std::int64_t device, int column = 0,
                                               std::shared_ptr<ShellLogState> log = nullptr) {
    auto card = std::make_shared<ShellThumbnailCard>(presenters::PresenterKind::kSoftware, link_);
    ShellThumbnailCardLayout layout = LayoutOf(device, column);
    if (log) layout.log_state = std::move(log);
    card->ApplyLayout(layout, false);
    return card;
  }

  // The colour at the middle of the card's picture, from the screen.
  Rgb CentreColour(ShellThumbnailCard& card) {
    QWidget* preview = card.preview()->preview_widget();
    const QImage image = preview->grab().toImage();
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    return {c.red(), c.green(), c.blue()};
  }

  int LinesWith(const std::wstring& text) {
    return static_cast<int>(velmora::testing::CountOccurrences(
        velmora::testing::ReadFileBytes(folder_.path() / "shell.log"), WideToUtf8(text)));
  }

  velmora::testing::TempFolder folder_;
  std::shared_ptr<ShellLogState> log_ = MakeShellLogState((folder_.path() / "shell.log").wstring());
  std::shared_ptr<testing::FakeShellLink> link_ = std::make_shared<testing::FakeShellLink>();
  ShellStandIn shell_window_;
  QWidget* viewport_ = nullptr;
};

vykrtc::DecodedVideoFrame Solid(Rgb colour, std::uint64_t id) {
  PictureSpec spec;
  spec.width = 180;
  spec.height = 320;
  spec.frame_id = id;
  return MakeSolidFrame(spec, colour);
}

bool Near(Rgb a, Rgb b) { return presenters::testing::Near(a, b, 24); }

TEST_F(CardWidgetTest, NewestFrameIsDrawnAfterABusySpellWithOneRequestPerCard) {
  std::vector<std::shared_ptr<ShellThumbnailCard>> cards;
  for (int i = 0; i < 3; ++i) cards.push_back(MakeCard(i + 1, i));
  QTest::qWait(50);
  // The user-interface thread is busy for 2 s while every card gets frames.
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    const Rgb colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (std::uint64_t id = 1; id <= 60; ++id) {
      for (auto& card : cards) card->SubmitFrame(Solid(colours[id % 3], id));
      std::this_thread::sleep_for(20ms);
    }
    for (auto& card : cards) card->SubmitFrame(Solid({255, 255, 0}, 61));
    done.store(true);
  });
  std::this_thread::sleep_for(2s);  // the busy user-interface thread, on purpose
  feeder.join();
  for (auto& card : cards) {
    const auto counters = card->preview()->counters();
    EXPECT_EQ(counters.submit_count, 61u);
    EXPECT_EQ(counters.render_requests_posted, 1u);  // one outstanding request, not one per frame
  }
  QTest::qWait(200);
  for (auto& card : cards) {
    EXPECT_TRUE(Near(CentreColour(*card), {255, 255, 0})) << CentreColour(*card).red;
    EXPECT_TRUE(card->preview()->counters().presented);
  }
}

// What the X server shows of the shell window.
QImage ScreenImage(QWidget& window) {
  return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

TEST_F(CardWidgetTest, NewPicturesKeepTheChromeOverThemOnScreen) {
  auto card = MakeCard(5);
  card->SubmitFrame(Solid({255, 0, 0}, 1));
  QTest::qWait(150);
  const QImage first = ScreenImage(shell_window_);
  // A new picture repaints only the preview's rectangle.
  card->SubmitFrame(Solid({0, 0, 255}, 2));
  QTest::qWait(150);
  const QImage second = ScreenImage(shell_window_);

  QWidget* host = card->preview()->host_widget();
  QWidget* preview = card->preview()->preview_widget();
  const QPoint host_origin = host->mapTo(&shell_window_, QPoint(0, 0));
  const QRect card_rect = preview->geometry().translated(-host->pos());
  const QRegion chrome = host->mask() & card_rect;
  ASSERT_FALSE(chrome.isEmpty());
  int chrome_changed = 0, picture_wrong = 0, picture_pixels = 0;
  for (int y = card_rect.top(); y <= card_rect.bottom(); ++y) {
    for (int x = card_rect.left(); x <= card_rect.right(); ++x) {
      const QPoint at = host_origin + QPoint(x, y);
      if (chrome.contains(QPoint(x, y))) {
        chrome_changed += first.pixel(at) != second.pixel(at) ? 1 : 0;
      } else {
        const QColor c = second.pixelColor(at);
        ++picture_pixels;
        picture_wrong += Near({c.red(), c.green(), c.blue()}, {0, 0, 255}) ? 0 : 1;
      }
    }
  }
  EXPECT_EQ(chrome_changed, 0);  // the footer, pills and rounded corners stay drawn
  EXPECT_GT(picture_pixels, card_rect.width() * card_rect.height() / 2);
  EXPECT_EQ(picture_wrong, 0);
}

TEST_F(CardWidgetTest, LateFramesAfterEachTeardownStep) {
  auto card = MakeCard(7);
  card->SubmitFrame(Solid({255, 0, 0}, 1));
  QTest::qWait(100);
  EXPECT_EQ(card->preview()->counters().submit_count, 1u);

  card->Shutdown(false);
  EXPECT_FALSE(card->preview()->host_widget()->isVisible());
  card->SubmitFrame(Solid({0, 255, 0}, 2));
  QTest::qWait(50);
  EXPECT_EQ(card->preview()->counters().submit_count, 1u);
  EXPECT_FALSE(card->NeedsRender());
  EXPECT_FALSE(card->PlacementMatches({viewport_, false, false, true, {10, 10, 200, 350}, {14, 14, 196, 346}, 96}));
  card->Destroy();
  EXPECT_EQ(card->preview()->host_widget(), nullptr);
  EXPECT_EQ(card->preview()->preview_widget(), nullptr);
  card->SubmitFrame(Solid({0, 0, 255}, 3));
  EXPECT_EQ(card->preview()->counters().submit_count, 1u);
  card->Shutdown(false);  // a second time: nothing
  EXPECT_EQ(LinesWith(L"[thumb-preview] shutdown_begin device_id=7"), 1);
  EXPECT_EQ(LinesWith(L"[thumb-preview] destroy_end device_id=7"), 1);
  EXPECT_EQ(LinesWith(L"[thumb-preview] destroy_reset_elapsed_ms="), 1);
}

TEST_F(CardWidgetTest, ResetKeepsTheCardUsableAndSuspendParksIt) {
  auto card = MakeCard(8);
  card->SubmitFrame(Solid({255, 0, 0}, 1));
  QTest::qWait(100);
  card->Reset();
  EXPECT_FALSE(card->preview()->counters().has_frame);
  card->SubmitFrame(Solid({0, 255, 0}, 1));  // a restarted stream starts at 1 again
  EXPECT_TRUE(card->preview()->counters().has_frame);

  card->SetSuspended(true);
  EXPECT_FALSE(card->preview()->preview_widget()->isVisible());
  const auto before = card->preview()->counters().render_requests_posted;
  card->SubmitFrame(Solid({0, 0, 255}, 2));
  EXPECT_EQ(card->preview()->counters().submit_count, 3u);  // counted while suspended
  EXPECT_EQ(card->preview()->counters().render_requests_posted, before);
  // A placement with suspended false resumes it.
  card->UpdatePlacement({viewport_, false, false, true, {10, 10, 200, 350}, {14, 14, 196, 346}, 96}, false);
  EXPECT_TRUE(card->preview()->preview_widget()->isVisible());
  QTest::qWait(150);
  EXPECT_TRUE(Near(CentreColour(*card), {0, 0, 255}));
  EXPECT_EQ(LinesWith(L"suspended=1"), 1);
  EXPECT_EQ(LinesWith(L"suspended=0"), 1);
}

TEST_F(CardWidgetTest, UndrawableFramesAreRefusedAndThePlaceholderStays) {
  auto card = MakeCard(9);
  vykrtc::DecodedVideoFrame empty = Solid({255, 0, 0}, 1);
  empty.width = 0;
  empty.height = 0;
  card->SubmitFrame(empty);
  vykrtc::DecodedVideoFrame odd = Solid({255, 0, 0}, 2);
  odd.pixel_format = 100000;
  card->SubmitFrame(odd);
  QTest::qWait(50);
  EXPECT_FALSE(card->preview()->counters().has_frame);
  EXPECT_EQ(LinesWith(L"presenter_failure=submit_invalid_frame_size:0x0"), 1);
  EXPECT_EQ(LinesWith(L"presenter_failure=submit_unsupported_format:100000"), 1);
  EXPECT_TRUE(Near(CentreColour(*card), {11, 16, 25}));  // the placeholder's fill
}

TEST_F(CardWidgetTest, DestroyRacingDeferredFinalizeResetsThePresenterOnce) {
  for (int round = 0; round < 10; ++round) {
    auto card = MakeCard(20 + round);
    card->SubmitFrame(Solid({255, 0, 0}, 1));
    std::thread worker([card] { card->DeferredFinalize(); });
    card->Destroy();
    worker.join();
    const int destroys = LinesWith(L"[thumb-preview] destroy_begin device_id=" + std::to_wstring(20 + round));
    const int finals = LinesWith(L"[thumb-preview] deferred_finalize_begin device_id=" + std::to_wstring(20 + round));
    EXPECT_EQ(destroys + finals, 1) << round;
    QTest::qWait(10);  // a deletion posted by the worker's half runs here
  }
}

TEST_F(CardWidgetTest, MenuAndRenewalBadgeClicksStayOthersReachTheShell) {
  auto card = MakeCard(5);
  QTest::qWait(50);
  // Clicks as the window system delivers them, in main-window coordinates:
  // the card's widgets start at the viewport's (40, 30).
  QWindow* window = shell_window_.windowHandle();
  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(210, 60));   // the menu button
  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(200, 360));  // the renewal badge
  EXPECT_EQ(link_->CardActions(), (std::vector<std::pair<std::int64_t, int>>{{5, 1}, {5, 2}}));
  EXPECT_EQ(shell_window_.presses, 0);
  // A press on the picture passes the card and the viewport and reaches the
  // main window in its own coordinates.
  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(145, 210));
  EXPECT_EQ(shell_window_.presses, 1);
  EXPECT_EQ(shell_window_.last_press, QPoint(145, 210));
}

// The shell window is gone: a card whose last holder is a worker thread is
// torn down there, and its widgets go on the user-interface thread.
TEST_F(CardWidgetTest, ARequestWaitingWhenItsViewportGoesDoesNotStopTheCardUnderTheNext) {
  auto card = MakeCard(13);
  // The frame's request waits for the viewport's next tick, which never
  // comes: the viewport and its widgets go at once.
  card->SubmitFrame(Solid({255, 0, 0}, 1));
  delete viewport_;
  viewport_ = new QWidget(&shell_window_);
  viewport_->setGeometry(40, 30, 700, 500);
  viewport_->show();
  card->UpdatePlacement({viewport_, false, false, true, {10, 10, 200, 350}, {14, 14, 196, 346}, 96}, false);
  ASSERT_NE(card->preview()->preview_widget(), nullptr);
  // Each frame's request is served before the next frame comes, however long
  // a loaded machine takes: a frame that found a request still waiting would
  // only replace its picture and post none.
  const auto submit_and_serve = [&](Rgb colour, int id) {
    const std::uint64_t served = card->preview()->counters().render_count;
    card->SubmitFrame(Solid(colour, id));
    return QTest::qWaitFor([&] { return card->preview()->counters().render_count > served; }, 10000);
  };
  ASSERT_TRUE(submit_and_serve({0, 255, 0}, 2)) << "the request of the frame under the new viewport was never served";
  EXPECT_TRUE(Near(CentreColour(*card), {0, 255, 0}));
  ASSERT_TRUE(submit_and_serve({0, 0, 255}, 3));
  EXPECT_TRUE(Near(CentreColour(*card), {0, 0, 255}));  // and the pictures go on
  EXPECT_EQ(card->preview()->counters().render_requests_posted, 3u);
}

TEST_F(CardWidgetTest, LastReleaseOnAWorkerDeletesTheWidgetsOnTheUserInterfaceThread) {
  auto card = MakeCard(11);
  QPointer<QWidget> host = card->preview()->host_widget();
  ASSERT_TRUE(host);
  std::thread worker([card = std::move(card)]() mutable {
    card->ResetPresenter();
    card.reset();
  });
  worker.join();
  EXPECT_TRUE(host);  // not deleted on the worker
  QTest::qWait(20);
  EXPECT_FALSE(host);
  // And when the viewport goes first, the card finds its widgets gone.
  auto second = MakeCard(12);
  delete viewport_;
  viewport_ = nullptr;
  second->Destroy();
  EXPECT_EQ(second->preview()->host_widget(), nullptr);
}


// The main window's stand-in for the viewport: remembers what it was asked
// to repaint.
class RecordingViewport : public QWidget {
 public:
  using QWidget::QWidget;
  QRegion painted;

 protected:
  void paintEvent(QPaintEvent* event) override { painted += event->region(); }
};

QRegion Area(std::initializer_list<QRect> rects) {
  QRegion region;
  for (const QRect& r : rects) region += r;
  return region;
}

TEST_F(CardWidgetTest, RepaintBatchRepaintsTheStripsCardsLeftAndRefreshesEachCardOnce) {
  auto* viewport = new RecordingViewport(&shell_window_);
  viewport->setGeometry(0, 0, 400, 300);
  viewport->show();
  QTest::qWait(50);
  const struct {
    const char* name;
    ShellRect old, now;
    bool shown;
    bool changed;
    QRegion repainted;
  } cases[] = {
      {"moved 10 right", {0, 0, 100, 200}, {10, 0, 110, 200}, true, true, Area({QRect(0, 0, 10, 200)})},
      {"moved down and left", {50, 50, 150, 250}, {40, 60, 140, 260}, true, true,
       Area({QRect(50, 50, 100, 10), QRect(140, 60, 10, 190)})},
      {"shrunk in place", {0, 0, 100, 100}, {10, 10, 90, 90}, true, true,
       Area({QRect(0, 0, 100, 10), QRect(0, 90, 100, 10), QRect(0, 10, 10, 80), QRect(90, 10, 10, 80)})},
      {"moved clear of itself", {0, 0, 100, 100}, {200, 0, 300, 100}, true, true, Area({QRect(0, 0, 100, 100)})},
      {"no longer shown", {0, 0, 100, 100}, {0, 0, 100, 100}, false, true, Area({QRect(0, 0, 100, 100)})},
      {"never shown and still not", {}, {0, 0, 100, 100}, false, false, QRegion()},
      {"first placement", {}, {0, 0, 100, 100}, true, true, QRegion()},
      {"unchanged", {0, 0, 100, 100}, {0, 0, 100, 100}, true, false, QRegion()},
      {"clipped to the viewport", {350, 250, 450, 350}, {360, 250, 460, 350}, true, true,
       Area({QRect(350, 250, 10, 50)})},
  };
  for (const auto& c : cases) {
    viewport->painted = QRegion();
    ThumbnailViewportInvalidation batch(viewport);
    EXPECT_EQ(batch.AddRectChange(c.old, c.now, c.shown), c.changed) << c.name;
    batch.Flush();
    QTest::qWait(30);
    EXPECT_EQ(viewport->painted, c.repainted) << c.name;
  }

  // Cards that leave the wall give back their whole area; each card of the
  // batch is refreshed once, however often it was added or flushed.
  auto journal = std::make_shared<testing::CardJournal>();
  std::unordered_map<std::int64_t, std::unique_ptr<ShellThumbnailSlot>> device_slots;
  std::shared_ptr<testing::FakeCard> cards[3];
  for (std::int64_t device = 1; device <= 2; ++device) {
    cards[device] = std::make_shared<testing::FakeCard>(journal, device);
    ShellThumbnailCardLayout layout;
    layout.host_rect = {static_cast<std::int32_t>(device * 100), 0, static_cast<std::int32_t>(device * 100 + 50), 80};
    cards[device]->ApplyLayout(layout, true);
    device_slots[device] = std::make_unique<ShellThumbnailSlot>();
    device_slots[device]->card = cards[device];
  }
  device_slots[3] = std::make_unique<ShellThumbnailSlot>();  // no card
  viewport->painted = QRegion();
  {
    ThumbnailViewportInvalidation batch(viewport);
    batch.AddRemovedCards(device_slots, {1});
    batch.AddCard(cards[1]);
    batch.AddCard(cards[1]);
    batch.AddCard(nullptr);
    batch.Flush();
    batch.Flush();
  }
  QTest::qWait(30);
  EXPECT_EQ(viewport->painted, Area({QRect(200, 0, 50, 80)}));
  EXPECT_EQ(cards[1]->flushes(), 1);
  EXPECT_EQ(cards[2]->flushes(), 0);
}

TEST_F(CardWidgetTest, PlacementLinesGiveTargetsAndWhereTheWidgetsAre) {
  const auto log_file = folder_.path() / "placement.log";
  auto log = MakeShellLogState(log_file.wstring());
  auto card = MakeCard(3, 0, log);
  const auto placed = [&] { return MessagesWithPrefix(ShellLogMessages(log_file), L"[thumb-diag] placement "); };
  const std::wstring first =
      L"[thumb-diag] placement device_id=3 badge=CN3 defer=0 force_region=1 selected=0 footer=1 "
      L"target_host=10,10,200,350 target_preview=4,4,186,336 target_video=14,14,196,346 target_footer=4,294,186,336 "
      L"actual_host=10,10,200,350 actual_video=14,14,196,346";
  ASSERT_EQ(placed(), std::vector<std::wstring>{first});

  const struct {
    const char* name;
    std::function<void(ShellThumbnailCard&)> change;
    std::wstring line;  // empty: no line
  } cases[] = {
      {"same placement, deferred",
       [&](ShellThumbnailCard& c) {
         c.UpdatePlacement({viewport_, false, false, true, {10, 10, 200, 350}, {14, 14, 196, 346}, 96}, true);
       },
       L"[thumb-diag] placement device_id=3 badge=CN3 defer=1 force_region=0 selected=0 footer=1 "
       L"target_host=10,10,200,350 target_preview=4,4,186,336 target_video=14,14,196,346 "
       L"target_footer=4,294,186,336 actual_host=10,10,200,350 actual_video=14,14,196,346"},
      {"selected and moved down",
       [&](ShellThumbnailCard& c) {
         c.UpdatePlacement({viewport_, true, false, true, {10, 50, 200, 390}, {14, 54, 196, 386}, 0}, false);
       },
       L"[thumb-diag] placement device_id=3 badge=CN3 defer=0 force_region=1 selected=1 footer=1 "
       L"target_host=10,50,200,390 target_preview=4,4,186,336 target_video=14,54,196,386 "
       L"target_footer=4,294,186,336 actual_host=10,50,200,390 actual_video=14,54,196,386"},
      {"no label and no footer texts",
       [&](ShellThumbnailCard& c) {
         ShellThumbnailCardLayout layout = LayoutOf(3);
         layout.log_state = log;
         layout.label_text.clear();
         layout.footer_title.clear();
         layout.footer_subtitle.clear();
         c.ApplyLayout(layout, false);
       },
       L"[thumb-diag] placement device_id=3 badge= defer=0 force_region=1 selected=0 footer=0 "
       L"target_host=10,10,200,350 target_preview=4,4,186,336 target_video=14,14,196,346 "
       L"target_footer=4,306,186,336 actual_host=10,10,200,350 actual_video=14,14,196,346"},
      {"no size: parked without a line",
       [&](ShellThumbnailCard& c) {
         c.UpdatePlacement({viewport_, false, false, true, {10, 10, 10, 350}, {14, 14, 14, 346}, 96}, false);
       },
       L""},
  };
  for (const auto& c : cases) {
    const std::size_t before = placed().size();
    c.change(*card);
    const auto lines = placed();
    if (c.line.empty()) {
      EXPECT_EQ(lines.size(), before) << c.name;
      continue;
    }
    ASSERT_EQ(lines.size(), before + 1) << c.name;
    EXPECT_EQ(lines.back(), c.line) << c.name;
  }
  EXPECT_FALSE(card->preview()->host_widget()->isVisible());
}

// Each teardown order writes exactly its event lines, removes the card's
// widgets on the user-interface thread, and leaves nothing for a late frame.
TEST_F(CardWidgetTest, TeardownOrdersWriteTheirEventLines) {
  const auto on_worker = [](std::function<void()> step) { std::thread(std::move(step)).join(); };
  const struct {
    const char* name;
    std::function<void(ShellThumbnailCard&)> steps;
    std::vector<std::wstring> lines;  // "@" stands for the preview's identity; "!" ends a prefix
  } cases[] = {
      {"shutdown then destroy",
       [](ShellThumbnailCard& c) {
         c.Shutdown(false);
         c.Destroy();
       },
       {L"shutdown_begin hwnd=@ has_frame=1 frame=180x320",
        L"shutdown_visual_detach hwnd=@ has_frame=0 frame=0x0 | reset_deferred=1 reset_requested=0",
        L"destroy_begin hwnd=@ has_frame=0 frame=0x0", L"destroy_reset_begin hwnd=0 has_frame=0 frame=0x0",
        L"destroy_end hwnd=0 has_frame=0 frame=0x0", L"!destroy_reset_elapsed_ms="}},
      {"destroy alone",
       [](ShellThumbnailCard& c) { c.Destroy(); },
       {L"destroy_begin hwnd=@ has_frame=1 frame=180x320", L"destroy_reset_begin hwnd=0 has_frame=1 frame=180x320",
        L"destroy_end hwnd=0 has_frame=0 frame=0x0", L"!destroy_reset_elapsed_ms="}},
      {"reset then destroy",
       [](ShellThumbnailCard& c) {
         c.Reset();
         c.Destroy();
       },
       {L"reset_begin hwnd=@ has_frame=1 frame=180x320", L"reset_end hwnd=@ has_frame=0 frame=0x0",
        L"destroy_begin hwnd=@ has_frame=0 frame=0x0", L"destroy_reset_begin hwnd=0 has_frame=0 frame=0x0",
        L"destroy_end hwnd=0 has_frame=0 frame=0x0", L"!destroy_reset_elapsed_ms="}},
      {"shutdown, deferred detach, finalize on a worker",
       [&](ShellThumbnailCard& c) {
         c.Shutdown(false);
         c.DeferredDetach();
         EXPECT_EQ(c.preview()->host_widget(), nullptr);  // at once, on this thread
         EXPECT_EQ(c.preview()->preview_widget(), nullptr);
         on_worker([&c] { c.DeferredFinalize(); });
       },
       {L"shutdown_begin hwnd=@ has_frame=1 frame=180x320",
        L"shutdown_visual_detach hwnd=@ has_frame=0 frame=0x0 | reset_deferred=1 reset_requested=0",
        L"deferred_detach_begin hwnd=@ has_frame=0 frame=0x0", L"deferred_detach_end hwnd=0 has_frame=0 frame=0x0",
        L"deferred_finalize_begin hwnd=0 has_frame=0 frame=0x0",
        L"deferred_finalize_end hwnd=0 has_frame=0 frame=0x0"}},
      {"presenter reset on the exit thread, then destroy",
       [&](ShellThumbnailCard& c) {
         on_worker([&c] { c.ResetPresenter(); });
         c.Destroy();
       },
       {L"reset_presenter_begin hwnd=@ has_frame=1 frame=180x320",
        L"reset_presenter_end hwnd=@ has_frame=0 frame=0x0", L"destroy_begin hwnd=@ has_frame=1 frame=180x320",
        L"destroy_reset_begin hwnd=0 has_frame=1 frame=180x320", L"destroy_end hwnd=0 has_frame=0 frame=0x0",
        L"!destroy_reset_elapsed_ms="}},
  };
  int device = 30;
  for (const auto& c : cases) {
    ++device;
    const auto log_file = folder_.path() / ("teardown" + std::to_string(device) + ".log");
    auto card = MakeCard(device, 0, MakeShellLogState(log_file.wstring()));
    card->SubmitFrame(Solid({255, 0, 0}, 1));
    ASSERT_TRUE(velmora::testing::WaitUntil(
        [&] {
          QTest::qWait(10);
          return card->preview()->counters().presented;
        },
        5s))
        << c.name;
    const std::wstring identity = std::to_wstring(reinterpret_cast<std::uintptr_t>(card->preview().get()));
    const std::size_t before = MessagesWithPrefix(ShellLogMessages(log_file), L"[thumb-preview] ").size();
    QPointer<QWidget> host = card->preview()->host_widget();
    c.steps(*card);
    card->SubmitFrame(Solid({0, 255, 0}, 2));  // late
    card.reset();                              // the destructor adds nothing
    EXPECT_FALSE(host) << c.name;

    std::vector<std::wstring> expected;
    for (std::wstring line : c.lines) {
      if (line[0] == L'!') {
        expected.push_back(L"[thumb-preview] " + line.substr(1));
        continue;
      }
      const std::size_t at = line.find(L'@');
      if (at != std::wstring::npos) line.replace(at, 1, identity);
      const std::size_t blank = line.find(L' ');
      std::wstring extra;
      const std::size_t bar = line.find(L" | ");
      if (bar != std::wstring::npos) {
        extra = L" " + line.substr(bar + 3);
        line.resize(bar);
      }
      expected.push_back(L"[thumb-preview] " + line.substr(0, blank) + L" device_id=" + std::to_wstring(device) +
                         L" badge=CN" + std::to_wstring(device) + line.substr(blank) +
                         L" rotation=0 pending_frames=0" + extra);
    }
    auto lines = MessagesWithPrefix(ShellLogMessages(log_file), L"[thumb-preview] ");
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_EQ(lines.size(), expected.size()) << c.name;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (expected[i].find(L"elapsed_ms=") != std::wstring::npos) {
        EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << c.name << ": " << WideToUtf8(lines[i]);
      } else {
        EXPECT_EQ(lines[i], expected[i]) << c.name;
      }
    }
  }
}

// A render step that answers busy while the test says so, and remembers the
// frame of every pass.
class ScriptedBusyRenderer : public presenters::PresenterRenderer {
 public:
  struct Pass {
    std::uint64_t frame_id;
    bool busy;
  };
  std::atomic<bool> busy{true};

  std::string_view log_tag() const override { return "[scripted]"; }
  std::string_view error_prefix() const override { return "scripted_"; }
  presenters::ContentRectRule content_rule() const override {
    return presenters::ContentRectRule::kWholeClientWhenEmpty;
  }
  bool HasDeviceObjects() const override { return true; }
  presenters::RenderStep Render(const presenters::RenderPass& pass, presenters::PresenterLog&) override {
    const bool now_busy = busy.load();
    {
      std::lock_guard lock(mutex_);
      passes_.push_back({pass.frame.frame_id, now_busy});
    }
    if (now_busy) return {presenters::kNotReady, "scripted_drawable_busy"};
    return {};
  }
  void FinishPendingWork(bool, presenters::PresenterLog&) override {}
  void ReleaseDeviceObjects(presenters::PresenterLog&) override {}

  std::vector<Pass> passes() {
    std::lock_guard lock(mutex_);
    return passes_;
  }
  std::vector<std::uint64_t> drawn() {
    std::vector<std::uint64_t> ids;
    for (const Pass& p : passes()) {
      if (!p.busy) ids.push_back(p.frame_id);
    }
    return ids;
  }

 private:
  std::mutex mutex_;
  std::vector<Pass> passes_;
};

// The OpenGL kind renders on the user-interface thread and may find its
// drawable busy: the pass is retried by the card's own timer, not by the
// next frame, and what is then drawn is the newest frame.
TEST_F(CardWidgetTest, BusyOpenGlPassIsRetriedAndDrawsTheNewestFrame) {
  auto owned = std::make_unique<ScriptedBusyRenderer>();
  ScriptedBusyRenderer* renderer = owned.get();
  auto preview = std::make_shared<ShellThumbnailPreview>(
      presenters::PresenterKind::kOpenGl, link_, presenters::VideoPresenter::CreateWithRenderer(std::move(owned)));
  preview->ApplyLayout(LayoutOf(40), false);
  QTest::qWait(50);
  ASSERT_TRUE(preview->preview_widget()->isVisible());

  // One frame, then the stream stands still while the drawable is busy.
  preview->SubmitFrame(Solid({255, 0, 0}, 1));
  QTest::qWait(200);
  const auto busy_passes = renderer->passes();
  // About one pass a refresh: retried, but not in a tight loop.
  EXPECT_GE(busy_passes.size(), 3u);
  EXPECT_LE(busy_passes.size(), 30u);
  EXPECT_FALSE(preview->counters().presented);
  renderer->busy.store(false);
  ASSERT_TRUE(velmora::testing::WaitUntil(
      [&] {
        QTest::qWait(10);
        return preview->counters().presented;
      },
      5s));
  EXPECT_EQ(renderer->drawn(), std::vector<std::uint64_t>{1});

  // Busy again while two frames come from the stream's thread: the retry
  // draws the second, and the first is never drawn.
  renderer->busy.store(true);
  std::thread([&] {
    preview->SubmitFrame(Solid({0, 255, 0}, 2));
    preview->SubmitFrame(Solid({0, 0, 255}, 3));
  }).join();
  QTest::qWait(100);
  renderer->busy.store(false);
  ASSERT_TRUE(velmora::testing::WaitUntil(
      [&] {
        QTest::qWait(10);
        return preview->counters().presented_count == 2;
      },
      5s));
  EXPECT_EQ(renderer->drawn(), (std::vector<std::uint64_t>{1, 3}));
  // Nothing pending: the timer is not armed again.
  const std::size_t passes = renderer->passes().size();
  QTest::qWait(100);
  EXPECT_EQ(renderer->passes().size(), passes);
  EXPECT_EQ(LinesWith(L"render_failure"), 0);  // busy is no failure
}

// The caption of a device without a lease, over the placeholder of its
// preview: the same text in the same face, size, colour and box as drawn
// alone, and only there. (Without a label pill: the pill lies over the
// caption's place.)
TEST_F(CardWidgetTest, UnleasedCardCaptionsItsPlaceholder) {
  ShellThumbnailCardLayout unleased = LayoutOf(50, 0);
  unleased.label_text.clear();
  unleased.footer_subtitle = L"未租赁";
  unleased.badge_kind = 0;
  unleased.badge_text.clear();
  ShellThumbnailCardLayout leased = unleased;  // the same card beside it, without the caption
  leased.device_id = 51;
  leased.host_rect = LayoutOf(51, 1).host_rect;
  leased.card_rect = LayoutOf(51, 1).card_rect;
  unleased.placeholder_caption = L"未租赁";
  auto blank_card = std::make_shared<ShellThumbnailCard>(presenters::PresenterKind::kSoftware, link_);
  auto caption_card = std::make_shared<ShellThumbnailCard>(presenters::PresenterKind::kSoftware, link_);
  caption_card->ApplyLayout(unleased, false);
  blank_card->ApplyLayout(leased, false);
  QTest::qWait(50);
  const QImage with_caption = caption_card->preview()->preview_widget()->grab().toImage();
  const QImage without = blank_card->preview()->preview_widget()->grab().toImage();
  ASSERT_EQ(with_caption.size(), QSize(182, 332));
  ASSERT_EQ(with_caption.size(), without.size());

  const auto drawn_over_blank = [&](const QString& text) {
    QImage image = without.copy();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    QFont font(QString::fromLatin1(kCardFontFamily));
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    font.setHintingPreference(QFont::PreferNoHinting);
    painter.setFont(font);
    painter.setPen(QColor(242, 246, 255));
    painter.drawText(QRectF(10, 10, 182 - 20, 24), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    return image;
  };
  // Pixels that differ between two images, and where.
  const auto differing = [](const QImage& a, const QImage& b) {
    QRect where;
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < a.width(); ++x) {
        if (a.pixel(x, y) != b.pixel(x, y)) {
          ++count;
          where |= QRect(x, y, 1, 1);
        }
      }
    }
    return std::make_pair(count, where);
  };
  const auto [caption_pixels, caption_box] = differing(with_caption, without);
  EXPECT_GT(caption_pixels, 40);
  EXPECT_TRUE(QRect(10, 10, 162, 24).contains(caption_box)) << caption_box.x() << "," << caption_box.y() << " "
                                                            << caption_box.width() << "x" << caption_box.height();
  EXPECT_EQ(differing(with_caption, drawn_over_blank(QStringLiteral("未租赁"))).first, 0);
  EXPECT_GT(differing(with_caption, drawn_over_blank(QStringLiteral("未编号"))).first, 20);
}


// Pixels of two same-sized images that differ by more than a few levels in
// any channel.
int PixelsApart(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return a.width() * a.height() + 1;
  int count = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (std::abs(qRed(p) - qRed(q)) > 6 || std::abs(qGreen(p) - qGreen(q)) > 6 ||
          std::abs(qBlue(p) - qBlue(q)) > 6) {
        ++count;
      }
    }
  }
  return count;
}

// An OpenGL card, which draws into a native window of its own, shows on
// screen the same placeholder as a software card for a device without a
// lease: before its first picture, and again once a reset (the lease gone)
// cleared it. In between its picture shows.
TEST_F(CardWidgetTest, OpenGlCardShowsTheSoftwareCardsPlaceholderBeforeItsFirstPictureAndAfterAReset) {
  const auto unleased = [&](std::int64_t device, int column) {
    ShellThumbnailCardLayout layout = LayoutOf(device, column);
    layout.label_text.clear();
    layout.footer_title = L"云手机";
    layout.footer_subtitle = L"未租赁";
    layout.badge_kind = 0;
    layout.badge_text.clear();
    layout.badge_actionable = false;
    layout.placeholder_caption = L"未租赁";
    return layout;
  };
  auto software = std::make_shared<ShellThumbnailCard>(presenters::PresenterKind::kSoftware, link_);
  auto opengl = std::make_shared<ShellThumbnailCard>(presenters::PresenterKind::kOpenGl, link_);
  software->ApplyLayout(unleased(80, 0), false);
  opengl->ApplyLayout(unleased(81, 1), false);
  ASSERT_EQ(opengl->preview()->kind(), presenters::PresenterKind::kOpenGl);
  // Each card's picture as the X server shows it.
  const auto picture = [&](int column) {
    const ShellRect card = LayoutOf(0, column).card_rect;
    const QPoint at = viewport_->mapTo(&shell_window_, QPoint(card.left, card.top));
    return ScreenImage(shell_window_).copy(QRect(at, QSize(card.Width(), card.Height())));
  };
  int apart = -1;
  const auto same_placeholder = [&] {
    QTest::qWait(20);
    const QImage reference = picture(0);
    apart = PixelsApart(reference, picture(1));
    // The reference really is the placeholder: its fill at the middle.
    const QColor middle = reference.pixelColor(reference.width() / 2, reference.height() / 4);
    return apart == 0 && middle == QColor(11, 16, 25);
  };
  EXPECT_TRUE(velmora::testing::WaitUntil(same_placeholder, 10s)) << apart << " pixels apart before any frame";

  // Frames: the OpenGL card's picture replaces its placeholder on screen.
  int frame_id = 0;
  const auto red_shown = [&] {
    opengl->SubmitFrame(Solid({255, 0, 0}, static_cast<std::uint64_t>(++frame_id)));
    QTest::qWait(30);
    const QImage shown = picture(1);
    const QColor middle = shown.pixelColor(shown.width() / 2, shown.height() / 2);
    return Near({middle.red(), middle.green(), middle.blue()}, {255, 0, 0});
  };
  ASSERT_TRUE(velmora::testing::WaitUntil(red_shown, 20s)) << LinesWith(L"render_failure") << " render failures";
  EXPECT_TRUE(opengl->preview()->counters().presented);

  // The lease goes: the card is reset and laid out as unleased again.
  opengl->Reset();
  opengl->ApplyLayout(unleased(81, 1), false);
  EXPECT_TRUE(velmora::testing::WaitUntil(same_placeholder, 10s)) << apart << " pixels apart after the reset";
}

}  // namespace
}  // namespace velmora::app
