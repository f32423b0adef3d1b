#include "app/stream_window_host/clipboard_reply.h"

#include <gtest/gtest.h>

namespace velmora::app::stream_window_host {
namespace {

using Kind = ClipboardReply::Kind;

TEST(ClipboardReply, ShapesOfReplies) {
  const struct {
    const char* text;
    Kind kind;
    const char* value;
  } cases[] = {
      {R"({"type":"clipboard","ok":true,"text":"héllo"})", Kind::kText, "héllo"},
      {R"({"type":"clipboard","ok":true,"text":""})", Kind::kText, ""},
      {R"({"type":"clipboard","ok":false,"error":"line one\nline two"})", Kind::kError, "line one\nline two"},
      {R"({"type":"clipboard","ok":false})", Kind::kError, "unknown"},
      {R"({"type":"clipboard"})", Kind::kError, "unknown"},
      {R"({"type":"clipboard","ok":true})", Kind::kInvalid, ""},
      {R"({"type":"clipboard","ok":true,"text":5})", Kind::kInvalid, ""},
      {R"({"type":"clipboard","ok":"yes","text":"x"})", Kind::kInvalid, ""},
      {R"({"type":"clipboard","ok":false,"error":{"code":1}})", Kind::kInvalid, ""},
      {R"({"type":"pong"})", Kind::kNotClipboard, ""},
      {R"(["clipboard"])", Kind::kNotClipboard, ""},
      {"not json", Kind::kNotClipboard, ""},
  };
  for (const auto& c : cases) {
    const ClipboardReply reply = ParseClipboardReply(c.text);
    EXPECT_EQ(reply.kind, c.kind) << c.text;
    if (c.kind == Kind::kText || c.kind == Kind::kError) {
      EXPECT_EQ(reply.text, c.value) << c.text;
    }
  }
}

TEST(ClipboardReply, OnlyOutstandingPullsWithinTheLimitAreAnswered) {
  using Clock = ClipboardPullTracker::Clock;
  const Clock::time_point start{};
  ClipboardPullTracker tracker;
  EXPECT_FALSE(tracker.TakeReply(start)) << "a reply nobody asked for";
  tracker.NoteRequested(start);
  EXPECT_TRUE(tracker.TakeReply(start + std::chrono::milliseconds(100)));
  EXPECT_FALSE(tracker.TakeReply(start + std::chrono::milliseconds(200))) << "a second reply";
  tracker.NoteRequested(start);
  EXPECT_FALSE(tracker.TakeReply(start + ClipboardPullTracker::kReplyLimit + std::chrono::milliseconds(1)));
  tracker.NoteRequested(start);
  tracker.NoteRequested(start + std::chrono::seconds(4));
  EXPECT_TRUE(tracker.TakeReply(start + std::chrono::seconds(6))) << "the younger pull is still open";
  EXPECT_FALSE(tracker.TakeReply(start + std::chrono::seconds(6)));
}

}  // namespace
}  // namespace velmora::app::stream_window_host
