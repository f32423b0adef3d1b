/*
 * Checks how an incoming control text is sorted into pong, clipboard or other. Only the "type"
 * member of a JSON object decides, compared with exact case, and whatever cannot be read that way
 * is "other" instead of an error.
 */
#include "app/controller_session/control_text.h"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

TEST(ControlTextTest, ClassifiesEveryShape) {
  const struct {
    const char* text;
    ControlTextKind kind;
  } cases[] = {
      {R"({"type":"pong"})", ControlTextKind::kPong},
      {R"({"type":"clipboard","ok":true,"text":"hi"})", ControlTextKind::kClipboard},
      {R"({"ok":false,"type":"clipboard"})", ControlTextKind::kClipboard},
      {R"({"type":"video_meta_ack"})", ControlTextKind::kOther},
      {R"({"type":"PONG"})", ControlTextKind::kOther},
      {R"({"text":"no type"})", ControlTextKind::kOther},
      {"not json", ControlTextKind::kOther},
      {"", ControlTextKind::kOther},
      {R"(["pong"])", ControlTextKind::kOther},
      {R"("pong")", ControlTextKind::kOther},
      // A type that is not a string must be ignored, never throw.
      {R"({"type":7})", ControlTextKind::kOther},
      {R"({"type":null})", ControlTextKind::kOther},
      {R"({"type":["clipboard"]})", ControlTextKind::kOther},
      {R"({"type":{"clipboard":1}})", ControlTextKind::kOther},
  };
  for (const auto& c : cases) {
    // The position of "type" and further members make no difference: a clipboard reply with ok set
    // to false is still a clipboard reply. An array or a bare string holding "pong" has no members
    // and so counts as other.
    EXPECT_EQ(ClassifyControlText(c.text), c.kind) << c.text;
  }
}

}  // namespace
}  // namespace velmora::app
