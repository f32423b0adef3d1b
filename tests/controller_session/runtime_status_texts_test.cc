/*
 * Checks the pure functions that turn a status kind and message into a window title and detail
 * text, pass diagnostics text on, and convert UTF-8 to wide text. No session is needed, as each
 * result depends on the arguments alone.
 */
#include "app/controller_session/runtime_status_texts.h"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

// Kinds with a fixed detail are given "abc" or "ignored" to prove that the message is dropped. The
// others show it as it is, so kind 3 with an empty message has an empty detail. Kinds outside the
// known range, such as 12 and -1, fall back to the bare product title and the message.
TEST(RuntimeStatusTextsTest, TitleAndDetailPerKind) {
  const std::wstring product = L"VYK云手机";
  const struct {
    int kind;
    std::wstring message;
    std::wstring title;
    std::wstring detail;
  } cases[] = {
      {0, L"abc", product + L" (Loading)", L"Loading controller configuration..."},
      {1, L"abc", product + L" (Bootstrap)", L"Creating cloud session and fetching edge route..."},
      {2, L"abc", product + L" (Signaling)", L"Connecting to edge signaling..."},
      {3, L"", product + L" (Negotiating)", L""},
      {3, L"Negotiating RTC session via webrtc_gn_modular...", product + L" (Negotiating)",
       L"Negotiating RTC session via webrtc_gn_modular..."},
      {4, L"abc", product + L" (Live)", L"Connected. Waiting for first frame..."},
      {5, L"abc", product + L" (Connected)", L"Transport connected. Waiting for first frame..."},
      {6, L"First frame received via ffmpeg_software.", product, L"First frame received via ffmpeg_software."},
      {7, L"abc", product + L" (Failed)", L"abc"},
      {8, L"ignored", product, L"已切换到其他端，当前画面已关闭"},
      {9, L"edge says no", product + L" (Edge Error)", L"edge says no"},
      {10, L"ice failed", product + L" (Session Error)", L"ice failed"},
      {11, L"socket reset", product + L" (Signaling)", L"socket reset"},
      {12, L"later kind", product, L"later kind"},
      {-1, L"negative kind", product, L"negative kind"},
  };
  for (const auto& c : cases) {
    const RuntimeStatusTexts texts = DescribeRuntimeStatus(ControllerRuntimeStatus{c.kind, c.message});
    EXPECT_EQ(texts.title, c.title) << c.kind;
    EXPECT_EQ(texts.detail, c.detail) << c.kind;
  }
}

// 99 stands for a kind that has no handling of its own.
TEST(RuntimeStatusTextsTest, DiagnosticsTextIsUnchangedForEveryKind) {
  for (int kind : {0, 1, 2, 3, 4, 99}) {
    EXPECT_EQ(DiagnosticsEventText(ControllerDiagnosticsEvent{kind, L"[decoder] backend=x y=z"}),
              L"[decoder] backend=x y=z");
  }
}

TEST(RuntimeStatusTextsTest, Utf8ToWideOrPlaceholder) {
  EXPECT_EQ(Utf8ToWideOrPlaceholder(""), L"");
  // Three bytes make one wide character.
  EXPECT_EQ(Utf8ToWideOrPlaceholder("\xE4\xBA\x91"), L"云");
  // Ill-formed bytes are replaced, not turned into the placeholder.
  EXPECT_EQ(Utf8ToWideOrPlaceholder("a\xFF" "b"), L"a\uFFFDb");
  // A lone lead byte gives one replacement character, not an empty text.
  EXPECT_EQ(Utf8ToWideOrPlaceholder("\xC0"), L"\uFFFD");
}

}  // namespace
}  // namespace velmora::app
