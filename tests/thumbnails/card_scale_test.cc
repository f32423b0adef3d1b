// Software cards at the screen scales of laptop screens, under a private X
// server: their pills and rounded corners are cut at the screen's own pixels,
// whichever widget last painted them. The toolkit reads the scale when the
// application is made, so each case needs a process of its own (CTest runs
// each in one); in a shared process the cases after the first are skipped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/thumbnails/card_geometry.h"
#include "app/thumbnails/thumbnail_preview.h"
#include "tests/presenters/test_pictures.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"
#include "tests/thumbnails/wall_fakes.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using presenters::testing::Rgb;

// The process's X server, and its application, made by the first case at
// that case's scale.
class ScaledApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    // Wide enough for the cards' window at ratio 2.
    ASSERT_TRUE(server_.Start("2400x1200x24")) << "Xvfb did not start";
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  void TearDown() override {
    app_.reset();
    server_.Stop();
  }
  // False when the application was made at another scale.
  bool MadeAt(const std::string& scale) {
    if (!app_) {
      ::setenv("QT_SCALE_FACTOR", scale.c_str(), 1);
      app_ = std::make_unique<QApplication>(argc_, argv_);
      scale_ = scale;
    }
    return scale_ == scale;
  }

 private:
  velmora::testing::XvfbServer server_;
  char name_[16] = "card_scale_test";
  int argc_ = 1;
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
  std::string scale_;
};

auto* const application = static_cast<ScaledApplication*>(
    ::testing::AddGlobalTestEnvironment(new ScaledApplication));

constexpr Rgb kPicture{40, 200, 90};
constexpr Rgb kDarkPill{12, 17, 25};  // label and menu button
constexpr Rgb kRenewal{255, 36, 66};  // the renewal badge
constexpr Rgb kPage{251, 252, 254};   // around the card
constexpr int kCards = 4;

bool Near(Rgb a, Rgb b) { return presenters::testing::Near(a, b, 24); }

Rgb ColourAt(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  return {c.red(), c.green(), c.blue()};
}

// Four renewal-due cards side by side, each a logical pixel lower than the
// one before, so that at any scale some of their edges fall inside a device
// pixel; all show one plain picture.
class ScaledCardTest : public ::testing::Test {
 protected:
  void TearDown() override { cards_.clear(); }

  // Shows the cards; false (with the test skipped) when the process's
  // application has another scale.
  bool ShowCards(const std::string& scale) {
    if (!application->MadeAt(scale)) return false;
    window_ = std::make_unique<QWidget>();
    window_->resize(40 + kCards * 200, 380);
    viewport_ = new QWidget(window_.get());
    viewport_->setGeometry(10, 10, 20 + kCards * 200, 360);
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    for (int i = 0; i < kCards; ++i) {
      auto card = std::make_shared<ShellThumbnailCard>(presenters::PresenterKind::kSoftware, link_);
      card->ApplyLayout(LayoutOf(i), false);
      cards_.push_back(std::move(card));
    }
    return true;
  }

  ShellThumbnailCardLayout LayoutOf(int i) const {
    ShellThumbnailCardLayout layout;
    layout.parent = viewport_;
    layout.device_id = 70 + i;
    layout.label_text = L"7";
    layout.footer_title = L"云手机";
    layout.footer_subtitle = L"剩余 2天3时";
    layout.badge_kind = 1;
    layout.badge_text = L"续费";
    layout.badge_actionable = true;
    layout.visible = true;
    layout.host_rect = {10 + i * 200, 10 + i, 200 + i * 200, 350 + i};
    layout.card_rect = {14 + i * 200, 14 + i, 196 + i * 200, 346 + i};
    layout.dpi = 96;
    return layout;
  }

  // The card's rectangle in the window, in logical pixels.
  ShellRect CardInWindow(int i) const {
    const ShellRect card = LayoutOf(i).card_rect;
    const QPoint at = viewport_->mapTo(window_.get(), QPoint(card.left, card.top));
    return {at.x(), at.y(), at.x() + card.Width(), at.y() + card.Height()};
  }

  QImage Screen() const {
    return window_->screen()->grabWindow(window_->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  }

  double Ratio() const { return window_->devicePixelRatioF(); }

  // Sends every card a frame of the picture and waits until each shows it.
  bool ShowPicture() {
    presenters::testing::PictureSpec spec;
    spec.width = 180;
    spec.height = 320;
    spec.frame_id = ++frame_id_;
    for (auto& card : cards_) card->SubmitFrame(presenters::testing::MakeSolidFrame(spec, kPicture));
    return velmora::testing::WaitUntil(
        [&] {
          QTest::qWait(20);
          const QImage screen = Screen();
          for (int i = 0; i < kCards; ++i) {
            const ShellRect r = CardInWindow(i);
            const int x = static_cast<int>((r.left + r.Width() / 2) * Ratio());
            const int y = static_cast<int>((r.top + r.Height() / 2) * Ratio());
            if (!Near(ColourAt(screen, x, y), kPicture)) return false;
          }
          return true;
        },
        10s);
  }

  // Repaints every card's host widget as a whole, card and all.
  void RepaintHosts() {
    for (auto& card : cards_) card->preview()->host_widget()->repaint();
    QTest::qWait(50);
  }

  std::shared_ptr<testing::FakeShellLink> link_ = std::make_shared<testing::FakeShellLink>();
  std::unique_ptr<QWidget> window_;
  QWidget* viewport_ = nullptr;
  std::vector<std::shared_ptr<ShellThumbnailCard>> cards_;
  std::uint64_t frame_id_ = 0;
};

class ScaledCardPillTest : public ScaledCardTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Pixels along the lower edge of a pill (2 logical pixels above it to 2
  // device pixels below, clear of its rounded ends and its text or glyph)
  // that are neither the pill's colour nor what lies beside the pill in the
  // same row; and how many of each there were, so that an edge was seen.
  struct EdgeCount {
    int wrong = 0;
    int pill = 0;
    int beside = 0;
  };
  EdgeCount CheckLowerEdge(const QImage& screen, const ShellRect& pill, Rgb colour, int beside_at) const {
    const double r = Ratio();
    EdgeCount count;
    const int left = static_cast<int>(std::ceil((pill.left + 10) * r));
    const int right = static_cast<int>(std::floor((pill.right - 10) * r));
    const int top = static_cast<int>(std::floor((pill.bottom - 2) * r));
    const int bottom = static_cast<int>(std::ceil(pill.bottom * r)) + 2;
    for (int y = top; y < bottom; ++y) {
      const Rgb beside = ColourAt(screen, static_cast<int>(beside_at * r), y);
      for (int x = left; x < right; ++x) {
        const Rgb c = ColourAt(screen, x, y);
        if (Near(c, colour)) {
          ++count.pill;
        } else if (Near(c, beside)) {
          ++count.beside;
        } else {
          ++count.wrong;
        }
      }
    }
    return count;
  }

  void ExpectCleanEdges(const char* moment) {
    SCOPED_TRACE(moment);
    const QImage screen = Screen();
    for (int i = 0; i < kCards; ++i) {
      const ShellRect card = CardInWindow(i);
      const struct {
        const char* what;
        ShellRect pill;
        Rgb colour;
        int beside_at;  // a logical column beside the pill, in the window
      } pills[] = {
          {"label", CardLabelRect(card, 96, 1), kDarkPill, card.left + 3},
          {"menu button", CardMenuButtonRect(card, 96), kDarkPill, CardMenuButtonRect(card, 96).left - 3},
          {"renewal badge", CardBadgeRect(card, 96, 2), kRenewal, CardBadgeRect(card, 96, 2).left - 4},
      };
      for (const auto& p : pills) {
        const EdgeCount count = CheckLowerEdge(screen, p.pill, p.colour, p.beside_at);
        EXPECT_EQ(count.wrong, 0) << "card " << i << ", " << p.what;
        EXPECT_GT(count.pill, 0) << "card " << i << ", " << p.what;
        EXPECT_GT(count.beside, 0) << "card " << i << ", " << p.what;
      }
    }
  }
};

// The lower edge of every pill shows the pill and then what lies beside it,
// with no row of a third colour between: not when the picture comes, not
// after the host widget repainted over the card, not after a new picture.
TEST_P(ScaledCardPillTest, PillEdgesShowNoSeam) {
  if (!ShowCards(GetParam())) GTEST_SKIP() << "the application was made at another scale";
  ASSERT_TRUE(ShowPicture());
  ExpectCleanEdges("with the first picture");
  RepaintHosts();
  ExpectCleanEdges("after the hosts repainted");
  ASSERT_TRUE(ShowPicture());
  ExpectCleanEdges("after a new picture");
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaledCardPillTest, ::testing::Values("1.25", "1.5", "1.75"));

// At ratio 2 each corner of the card is cut at device pixels: some 2 x 2
// block of device pixels there is part page colour and part card (picture
// above, footer below), which a logical shape doubled never has; and the
// corners look the same whether the host or the preview painted last.
TEST_F(ScaledCardTest, CornersAtRatioTwoAreCutAtDevicePixels) {
  if (!ShowCards("2")) GTEST_SKIP() << "the application was made at another scale";
  ASSERT_TRUE(ShowPicture());
  const int size = 2 * CardCornerRadius(96);  // device pixels: a logical radius each way
  // Every corner of every card, as the screen shows it.
  const auto corners = [&] {
    const QImage screen = Screen();
    std::vector<QImage> images;
    for (int i = 0; i < kCards; ++i) {
      const ShellRect card = CardInWindow(i);
      for (const int x : {card.left, card.right - CardCornerRadius(96)}) {
        for (const int y : {card.top, card.bottom - CardCornerRadius(96)}) {
          images.push_back(screen.copy(2 * x, 2 * y, size, size));
        }
      }
    }
    return images;
  };
  const auto split_blocks = [&](const QImage& corner) {
    int split = 0;
    for (int y = 0; y < size; y += 2) {
      for (int x = 0; x < size; x += 2) {
        int page = 0;
        for (const QPoint d : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
          page += Near(ColourAt(corner, x + d.x(), y + d.y()), kPage) ? 1 : 0;
        }
        split += page != 0 && page != 4 ? 1 : 0;
      }
    }
    return split;
  };
  const std::vector<QImage> first = corners();
  for (std::size_t c = 0; c < first.size(); ++c) EXPECT_GT(split_blocks(first[c]), 0) << "corner " << c;
  RepaintHosts();
  const std::vector<QImage> repainted = corners();
  ASSERT_TRUE(ShowPicture());
  const std::vector<QImage> newer = corners();
  for (std::size_t c = 0; c < first.size(); ++c) {
    EXPECT_EQ(repainted[c], first[c]) << "corner " << c << " after the hosts repainted";
    EXPECT_EQ(newer[c], first[c]) << "corner " << c << " after a new picture";
  }
}

}  // namespace
}  // namespace velmora::app
