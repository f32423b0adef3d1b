/*
 * Fixes the exact text of each control message that the builders produce. A builder returns a JSON
 * value, and DumpCompactJson turns it into the text that is compared byte for byte. Keys come out
 * in alphabetical order because the JSON library's default object sorts them, so the order in
 * which a builder sets its members does not show.
 */
#include "app/controller_session/control_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::app {
namespace {

struct GoldenCase {
  const char* name;
  nlohmann::json message;
  // Compared as text, not as parsed JSON, so a change in spacing, key order or number format fails
  // the test.
  std::string wire;
};

TEST(ControlMessagesTest, EachMessageHasOneExactWireForm) {
  // Some values guard number types. The pointer id 9007199254740993 is 2^53 + 1, which a double
  // cannot hold, so it has to stay an integer throughout. A pressure of 1.0 must keep its
  // fraction, and a meta of -1 must stay signed. An empty copy key turns into "copy".
  const std::vector<GoldenCase> cases = {
      {"ping", BuildPingMessage(), R"({"type":"ping"})"},
      {"video_meta", BuildVideoMetaMessage(720, 1280), R"({"type":"video_meta","vh":1280,"vw":720})"},
      {"touch down", BuildTouchMessage("down", -1, 0.5, 0.25, 1.0, 1, 1080, 1920),
       R"({"action":"down","buttons":1,"pointer_id":-1,"pressure":1.0,"type":"touch","vh":1920,"vw":1080,"x":0.5,"y":0.25})"},
      {"touch up mirrored", BuildTouchMessage("up", -1, 0.0, 1.0, 0.0, 0, 0, 0),
       R"({"action":"up","buttons":0,"pointer_id":-1,"pressure":0.0,"type":"touch","vh":0,"vw":0,"x":0.0,"y":1.0})"},
      {"touch odd fraction", BuildTouchMessage("move", 9007199254740993LL, 0.1, 1.0 / 3.0, 1.0, 1, 720, 1280),
       R"({"action":"move","buttons":1,"pointer_id":9007199254740993,"pressure":1.0,"type":"touch","vh":1280,"vw":720,"x":0.1,"y":0.3333333333333333})"},
      {"key", BuildKeyMessage("down", "KEYCODE_BACK", 4096, 0),
       R"({"action":"down","code":"KEYCODE_BACK","meta":4096,"repeat":0,"type":"key"})"},
      {"key negative meta", BuildKeyMessage("up", "KEYCODE_A", -1, 3),
       R"({"action":"up","code":"KEYCODE_A","meta":-1,"repeat":3,"type":"key"})"},
      {"text chinese", BuildTextMessage("云手机 ok"), "{\"text\":\"\xE4\xBA\x91\xE6\x89\x8B\xE6\x9C\xBA ok\",\"type\":\"text\"}"},
      {"text escapes", BuildTextMessage("a\"b\\c\n\x01"), R"({"text":"a\"b\\c\n\u0001","type":"text"})"},
      {"clipboard_get cut", BuildClipboardGetMessage("cut"), R"({"copy_key":"cut","type":"clipboard_get"})"},
      {"clipboard_get default", BuildClipboardGetMessage(""), R"({"copy_key":"copy","type":"clipboard_get"})"},
      {"clipboard_set", BuildClipboardSetMessage("粘贴", true),
       "{\"paste\":true,\"text\":\"\xE7\xB2\x98\xE8\xB4\xB4\",\"type\":\"clipboard_set\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DumpCompactJson(c.message), c.wire) << c.name;
  }
}

TEST(ControlMessagesTest, InvalidUtf8IsRejectedNotSent) {
  // Building the message must not be relied on to catch bad text; the byte FF is no valid UTF-8,
  // and the throw stops the message before any wire text exists.
  EXPECT_THROW(DumpCompactJson(BuildTextMessage(std::string("ab\xFF", 3))), nlohmann::json::type_error);
}

}  // namespace
}  // namespace velmora::app
