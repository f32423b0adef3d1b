// A card with the software presenter in a window under a private X server:
// frames, render requests, suspension, the teardown steps and what comes
// late, undrawable frames, and the card's own clicks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <memory>
#include <thread>

#include "app/thumbnails/thumbnail_preview.h"
#include "tests/presenters/test_pictures.h"
#include "app/foundation/text_conversion.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"
#include "tests/support/xvfb_server.h"
#include "tests/thumbnails/wall_fakes.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using presenters::testing::MakeSolidFrame;
using presenters::testing::PictureSpec;
using presenters::testing::Rgb;

class WidgetEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << "Xvfb did not start";
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override {
    app_.reset();
    server_.Stop();
  }

 private:
  velmora::testing::XvfbServer server_;
  int argc_ = 1;
  char name_[16] = "card_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new WidgetEnvironment);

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

  std::shared_ptr<ShellThumbnailCard> MakeCard(std::int64_t device, int column = 0) {
    auto card = std::make_shared<ShellThumbnailCard>(presenters::PresenterKind::kSoftware, link_);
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
    const std::string bytes = velmora::testing::ReadFileBytes(folder_.path() / "shell.log");
    const std::string needle = WideToUtf8(text);
    int count = 0;
    for (std::size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) ++count;
    return count;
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
  card->SubmitFrame(Solid({0, 255, 0}, 2));
  QTest::qWait(150);
  EXPECT_TRUE(Near(CentreColour(*card), {0, 255, 0}));
  card->SubmitFrame(Solid({0, 0, 255}, 3));
  QTest::qWait(150);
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

}  // namespace
}  // namespace velmora::app
