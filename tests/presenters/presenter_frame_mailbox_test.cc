#include "app/presenters/presenter_frame_mailbox.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/presenters/frame_record.h"

namespace velmora::presenters {
namespace {

using testing::FrameRecord;

TEST(PresenterFrameMailboxTest, SubmitRules) {
  // Each step: submit id -> accepted or the refusal text; 'P' presents the
  // pending frame; 'C' clears; 'D' peeks the pending frame as a draw starts
  // and 'E' ends that draw by marking it presented, so frames can arrive
  // while it is drawn.
  struct Step {
    char action;
    uint64_t id;
    const char* refusal;  // nullptr when accepted
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    uint64_t pending;  // 0 when none
  } cases[] = {
      {"newest of three waits", {{'S', 5, nullptr}, {'S', 6, nullptr}, {'S', 7, nullptr}}, 7},
      {"presented again is stale",
       {{'S', 7, nullptr}, {'P', 0, nullptr}, {'S', 7, "submit_stale_frame:7"}},
       0},
      {"older than presented is stale",
       {{'S', 9, nullptr}, {'P', 0, nullptr}, {'S', 4, "submit_stale_frame:4"}},
       0},
      {"older than pending is refused",
       {{'S', 7, nullptr}, {'S', 6, "submit_non_monotonic_frame:6"}},
       7},
      {"same as pending is refused",
       {{'S', 7, nullptr}, {'S', 7, "submit_non_monotonic_frame:7"}},
       7},
      {"after a clear anything goes", {{'S', 9, nullptr}, {'P', 0, nullptr}, {'C', 0, nullptr}, {'S', 3, nullptr}}, 3},
      // A decoder that starts again numbers from 1: the old stream is
      // forgotten instead of refusing every later frame.
      {"a restarted stream is taken",
       {{'S', 500, nullptr}, {'P', 0, nullptr}, {'S', 1, nullptr}, {'S', 2, nullptr}},
       2},
      {"a restart replaces a pending frame of the old stream",
       {{'S', 500, nullptr}, {'S', 1, nullptr}},
       1},
      // The draw of the old stream's last frame ends after the new stream
      // began: its mark must not make the new frames look stale.
      {"a restart during a draw keeps the new stream",
       {{'S', 500, nullptr}, {'D', 0, nullptr}, {'S', 1, nullptr}, {'E', 0, nullptr},
        {'S', 2, nullptr}, {'S', 3, nullptr}},
       3},
      {"a restart during a draw whose first frame was replaced",
       {{'S', 500, nullptr}, {'D', 0, nullptr}, {'S', 1, nullptr}, {'S', 2, nullptr},
        {'E', 0, nullptr}, {'S', 3, nullptr}},
       3},
      {"a clear during a draw forgets the drawn frame",
       {{'S', 9, nullptr}, {'D', 0, nullptr}, {'C', 0, nullptr}, {'E', 0, nullptr},
        {'S', 4, nullptr}},
       4},
      {"a draw without a restart still marks",
       {{'S', 8, nullptr}, {'D', 0, nullptr}, {'S', 9, nullptr}, {'E', 0, nullptr},
        {'S', 8, "submit_stale_frame:8"}},
       9},
  };
  for (const auto& c : cases) {
    PresenterFrameMailbox mailbox;
    std::optional<PresenterFrameMailbox::Frame> drawn;
    uint64_t drawn_epoch = 0;
    for (const Step& step : c.steps) {
      if (step.action == 'P') {
        uint64_t epoch = 0;
        const auto pending = mailbox.PeekPending(&epoch);
        mailbox.MarkPresented(*pending, epoch);
      } else if (step.action == 'D') {
        drawn = mailbox.PeekPending(&drawn_epoch);
      } else if (step.action == 'E') {
        mailbox.MarkPresented(*drawn, drawn_epoch);
      } else if (step.action == 'C') {
        mailbox.Clear();
      } else {
        std::string refusal;
        const bool accepted = mailbox.Submit(FrameRecord(step.id), &refusal);
        EXPECT_EQ(accepted, step.refusal == nullptr) << c.name << " id " << step.id;
        if (step.refusal != nullptr) {
          EXPECT_EQ(refusal, step.refusal) << c.name;
        }
      }
    }
    const auto pending = mailbox.PeekPending();
    EXPECT_EQ(pending.has_value() ? pending->frame_id : 0, c.pending) << c.name;
    EXPECT_EQ(mailbox.PendingCount(), c.pending != 0 ? 1 : 0) << c.name;
  }
}

TEST(PresenterFrameMailboxTest, PresentedStateAndMappingGeometry) {
  PresenterFrameMailbox mailbox;
  EXPECT_FALSE(mailbox.HasFrame());
  EXPECT_EQ(mailbox.MappingGeometry(), PresentedGeometry{});

  ASSERT_TRUE(mailbox.Submit(FrameRecord(1, 1280, 720, 90), nullptr));
  EXPECT_TRUE(mailbox.HasFrame());
  EXPECT_EQ(mailbox.MappingGeometry(), (PresentedGeometry{1280, 720, 90}));

  uint64_t epoch = 0;
  mailbox.MarkPresented(*mailbox.PeekPending(&epoch), epoch);
  EXPECT_FALSE(mailbox.HasPending());
  EXPECT_TRUE(mailbox.HasFrame());
  EXPECT_EQ(mailbox.LastPresentedId(), 1u);
  EXPECT_EQ(mailbox.LastPresentedGeometry(), (PresentedGeometry{1280, 720, 90}));

  // A newer frame pending decides the mapping before it is drawn.
  ASSERT_TRUE(mailbox.Submit(FrameRecord(2, 720, 1280, 0), nullptr));
  EXPECT_EQ(mailbox.MappingGeometry(), (PresentedGeometry{720, 1280, 0}));

  // Presenting an older copy records it but keeps the newer one pending.
  mailbox.MarkPresented(FrameRecord(1, 1280, 720, 90), epoch);
  EXPECT_EQ(mailbox.PeekPending()->frame_id, 2u);

  mailbox.Clear();
  EXPECT_FALSE(mailbox.HasFrame());
  EXPECT_EQ(mailbox.LastPresentedId(), 0u);
  EXPECT_EQ(mailbox.LastPresentedGeometry(), PresentedGeometry{});
}

TEST(PresenterFrameMailboxTest, LastPresentedFrameCanBePostedAgainForARedraw) {
  PresenterFrameMailbox mailbox;
  EXPECT_FALSE(mailbox.RepostPresented());
  ASSERT_TRUE(mailbox.Submit(FrameRecord(4), nullptr));
  EXPECT_FALSE(mailbox.RepostPresented()) << "something is pending already";
  uint64_t epoch = 0;
  mailbox.MarkPresented(*mailbox.PeekPending(&epoch), epoch);
  EXPECT_TRUE(mailbox.RepostPresented());
  EXPECT_EQ(mailbox.PeekPending()->frame_id, 4u);
  // The reposted frame gives way to the next one from the decoder.
  ASSERT_TRUE(mailbox.Submit(FrameRecord(5), nullptr));
  EXPECT_EQ(mailbox.PeekPending()->frame_id, 5u);
}

}  // namespace
}  // namespace velmora::presenters
