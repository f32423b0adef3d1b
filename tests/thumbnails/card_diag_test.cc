// A card with the thumbnail diagnostics on (this process sets the switch
// before its first use): the render pass's result and skip lines, the
// deferred render request line, and the sampled frame lines of a software
// card, whose pass is the preview's paint.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <memory>

#include "app/foundation/shell_log.h"
#include "app/thumbnails/thumbnail_diag.h"
#include "app/thumbnails/thumbnail_preview.h"
#include "tests/presenters/test_pictures.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "tests/thumbnails/shell_log_messages.h"
#include "tests/thumbnails/wall_fakes.h"
#include "tests/thumbnails/widget_test_environment.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using testing::MessagesWithPrefix;
using testing::ShellLogMessages;

// The switch is read once, on its first use: it is set before anything runs.
class DiagEnvironment : public testing::WidgetTestEnvironment {
 public:
  DiagEnvironment() : WidgetTestEnvironment("card_diag_test") {}
  void SetUp() override {
    ::setenv("VYK_THUMBNAIL_DIAG", "1", 1);
    WidgetTestEnvironment::SetUp();
  }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new DiagEnvironment);

vykrtc::DecodedVideoFrame Solid(std::uint64_t id) {
  presenters::testing::PictureSpec spec;
  spec.width = 180;
  spec.height = 320;
  spec.frame_id = id;
  return presenters::testing::MakeSolidFrame(spec, {0, 128, 255});
}

class CardDiagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(IsThumbnailDiagEnabled());
    window_.resize(600, 500);
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    ShellThumbnailCardLayout layout;
    layout.parent = &window_;
    layout.device_id = 7;
    layout.log_state = log_;
    layout.label_text = L"CN7";
    layout.footer_title = L"云手机7";
    layout.visible = true;
    layout.host_rect = {10, 10, 200, 350};
    layout.card_rect = {14, 14, 196, 346};
    layout.dpi = 96;
    card_ = std::make_shared<ShellThumbnailCard>(presenters::PresenterKind::kSoftware, link_);
    card_->ApplyLayout(layout, false);
    QTest::qWait(50);
  }

  std::vector<std::wstring> Lines(const std::wstring& prefix) const {
    return MessagesWithPrefix(ShellLogMessages(folder_.path() / "shell.log"), prefix);
  }
  // Waits (serving events) until a line with `prefix` appears.
  bool WaitForLine(const std::wstring& prefix) const {
    return velmora::testing::WaitUntil(
        [&] {
          QTest::qWait(10);
          return !Lines(prefix).empty();
        },
        10s);
  }

  velmora::testing::TempFolder folder_;
  std::shared_ptr<ShellLogState> log_ = MakeShellLogState((folder_.path() / "shell.log").wstring());
  std::shared_ptr<testing::FakeShellLink> link_ = std::make_shared<testing::FakeShellLink>();
  QWidget window_;
  std::shared_ptr<ShellThumbnailCard> card_;
};

TEST_F(CardDiagTest, RenderPassesWriteTheirResultSkipAndRequestLines) {
  card_->SubmitFrame(Solid(1));
  ASSERT_TRUE(WaitForLine(L"[thumb-diag] render_result "));
  // The pass that drew the first frame: its result, then the first sampled
  // frame line, which software cards write too.
  EXPECT_EQ(Lines(L"[thumb-diag] render_result ").front(),
            L"[thumb-diag] render_result device_id=7 badge=CN7 result=presented frame_id=1 has_frame=1 presented=1 "
            L"render_pending=1 suspended=0 submit_count=1 render_count=1");
  ASSERT_TRUE(WaitForLine(L"[thumb-preview] frame_render "));
  const std::wstring frame_line = Lines(L"[thumb-preview] frame_render ").front();
  EXPECT_NE(frame_line.find(L" submit_count=1 render_count=1 gap_ms=0"), std::wstring::npos) << frame_line;

  // A preview redraw with a frame asks for a render, and says so.
  card_->preview()->RequestRedraw(false, false, true);
  ASSERT_TRUE(WaitForLine(L"[thumb-diag] deferred_render_request "));
  EXPECT_EQ(Lines(L"[thumb-diag] deferred_render_request ").front(),
            L"[thumb-diag] deferred_render_request device_id=7 badge=CN7 has_frame=1 presented=1 render_pending=0 "
            L"suspended=0 submit_count=1 render_count=1");

  // A parked card's pass is skipped: its window, its size and the state.
  card_->SetSuspended(true);
  QTest::qWait(50);
  const std::uint64_t renders = card_->preview()->counters().render_count;
  card_->preview()->RenderLatestFrame();
  ASSERT_FALSE(Lines(L"[thumb-diag] render_skip ").empty());
  EXPECT_EQ(Lines(L"[thumb-diag] render_skip ").back(),
            L"[thumb-diag] render_skip device_id=7 badge=CN7 window_null=0 visible=0 client=182x332 has_frame=1 "
            L"presented=1 render_pending=0 suspended=1 submit_count=1 render_count=" +
                std::to_wstring(renders + 1));
}

// Result names of the render lines, including a code no presenter gives.
TEST(RenderResultNameTest, NamesEachOutcome) {
  EXPECT_STREQ(RenderResultName(0), L"presented");
  EXPECT_STREQ(RenderResultName(1), L"skipped");
  EXPECT_STREQ(RenderResultName(2), L"busy");
  EXPECT_STREQ(RenderResultName(3), L"failed");
  EXPECT_STREQ(RenderResultName(7), L"unknown");
}

}  // namespace
}  // namespace velmora::app
