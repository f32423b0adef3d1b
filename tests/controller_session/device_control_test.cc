/*
 * Feeds one DeviceControlState a fixed sequence of control texts and checks each reply, then the
 * recorded texts and the final clipboard. The order matters: the first request finds the clipboard
 * empty, the next text fills it, and the second request must return that content.
 */
#include "tools/local_service/peer/device_control.h"

#include <gtest/gtest.h>

namespace velmora::local_service {
namespace {

TEST(DeviceControlTest, RecordsEveryTextAndAnswersClipboardRequests) {
  DeviceControlState device;
  const struct {
    std::string text;
    std::optional<std::string> reply;
  } steps[] = {
      {R"({"copy_key":"copy","type":"clipboard_get"})",
       R"({"error":"clipboard is empty","ok":false,"type":"clipboard"})"},
      {"{\"paste\":true,\"text\":\"\xE4\xBA\x91\",\"type\":\"clipboard_set\"}", std::nullopt},
      {R"({"copy_key":"cut","type":"clipboard_get"})", "{\"ok\":true,\"text\":\"\xE4\xBA\x91\",\"type\":\"clipboard\"}"},
      {R"({"type":"clipboard_set","text":7})", std::nullopt},  // not a text: the clipboard stays
      {R"({"type":"ping"})", std::nullopt},                    // the peer itself answers pings
      {"not json", std::nullopt},
      {R"({"type":["clipboard_get"]})", std::nullopt},
  };
  for (const auto& step : steps) EXPECT_EQ(device.OnControlText(step.text), step.reply) << step.text;
  // Texts without a reply, even unparsable ones, are recorded too, so all seven must be there.
  ASSERT_EQ(device.ReceivedTexts().size(), std::size(steps));
  EXPECT_EQ(device.ReceivedTexts()[1], steps[1].text);
  EXPECT_EQ(device.Clipboard(), "\xE4\xBA\x91");
}

}  // namespace
}  // namespace velmora::local_service
