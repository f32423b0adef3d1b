#include "app/stream_window_host/key_mapping.h"

#include <QtCore/qnamespace.h>
#include <gtest/gtest.h>

#include <vector>

namespace velmora::app::stream_window_host {
namespace {

// What the session received, in a readable form.
struct Sent {
  std::vector<std::string> lines;
};

// Runs key events through a mapper the way the host does: every "down" the
// session takes is noted.
class Keyboard {
 public:
  bool Event(KeyEventFacts event, bool blocked = false) {
    const KeyDecision decision = mapper_.OnKey(event, blocked);
    for (const KeyCommand& command : decision.commands) Record(command);
    return decision.handled;
  }
  void FocusLost() {
    for (const KeyCommand& command : mapper_.ReleaseAll()) Record(command);
  }
  std::vector<std::string> Take() { return std::exchange(lines_, {}); }
  KeyboardMapper& mapper() { return mapper_; }

 private:
  void Record(const KeyCommand& command) {
    switch (command.kind) {
      case KeyCommand::Kind::kKey:
        lines_.push_back("key " + command.action + " " + command.code + " meta=" + std::to_string(command.meta) +
                         " repeat=" + std::to_string(command.repeat));
        if (command.action == "down") mapper_.NoteKeyDownSent(command);
        break;
      case KeyCommand::Kind::kText:
        lines_.push_back("text " + command.text);
        break;
      case KeyCommand::Kind::kClipboardPull:
        lines_.push_back("clipboard_get " + command.text);
        break;
      case KeyCommand::Kind::kClipboardPush:
        lines_.push_back("clipboard_set");
        break;
    }
  }
  KeyboardMapper mapper_;
  std::vector<std::string> lines_;
};

// X11 reports the modifiers held before the event.
KeyEventFacts Key(bool press, int key, std::u16string text = {}, bool shift = false, bool ctrl = false,
                  std::uint32_t scan = 0, std::uint32_t keysym = 0) {
  KeyEventFacts event;
  event.press = press;
  event.key = key;
  event.text = std::move(text);
  event.shift = shift;
  event.ctrl = ctrl;
  event.scan_code = scan;
  event.keysym = keysym;
  return event;
}

using Lines = std::vector<std::string>;

TEST(KeyMapping, TextKeysTypeTextAndSendNoKeys) {
  Keyboard keyboard;
  EXPECT_TRUE(keyboard.Event(Key(true, Qt::Key_A, u"a", false, false, 38)));
  keyboard.Event(Key(false, Qt::Key_A, u"a", false, false, 38));
  // No "down" went out, so no "up" does either.
  EXPECT_EQ(keyboard.Take(), (Lines{"text a"}));
}

TEST(KeyMapping, ShiftLetterEnterAndCtrlLetter) {
  Keyboard keyboard;
  keyboard.Event(Key(true, Qt::Key_Shift, {}, false, false, 50));
  keyboard.Event(Key(true, Qt::Key_A, u"A", true, false, 38));
  keyboard.Event(Key(false, Qt::Key_A, u"A", true, false, 38));
  keyboard.Event(Key(false, Qt::Key_Shift, {}, true, false, 50));
  EXPECT_EQ(keyboard.Take(), (Lines{"key down KEYCODE_SHIFT_LEFT meta=1 repeat=1", "text A",
                                    "key up KEYCODE_SHIFT_LEFT meta=0 repeat=0"}));

  keyboard.Event(Key(true, Qt::Key_Return, u"\r", false, false, 36));
  keyboard.Event(Key(false, Qt::Key_Return, u"\r", false, false, 36));
  EXPECT_EQ(keyboard.Take(), (Lines{"key down KEYCODE_ENTER meta=0 repeat=1", "key up KEYCODE_ENTER meta=0 repeat=0"}));

  keyboard.Event(Key(true, Qt::Key_Control, {}, false, false, 37));
  keyboard.Event(Key(true, Qt::Key_A, u"\x01", false, true, 38));
  keyboard.Event(Key(false, Qt::Key_A, u"\x01", false, true, 38));
  keyboard.Event(Key(false, Qt::Key_Control, {}, false, true, 37));
  EXPECT_EQ(keyboard.Take(), (Lines{"key down KEYCODE_CTRL_LEFT meta=4096 repeat=1",
                                    "key down KEYCODE_A meta=4096 repeat=1", "key up KEYCODE_A meta=4096 repeat=0",
                                    "key up KEYCODE_CTRL_LEFT meta=0 repeat=0"}));
}

TEST(KeyMapping, ClipboardShortcutsReplaceTheirKeys) {
  Keyboard keyboard;
  keyboard.Event(Key(true, Qt::Key_Control, {}, false, false, 37));
  for (const auto& [key, line] : {std::pair{Qt::Key_C, "clipboard_get copy"}, std::pair{Qt::Key_X, "clipboard_get cut"},
                                  std::pair{Qt::Key_V, "clipboard_set"}}) {
    EXPECT_TRUE(keyboard.Event(Key(true, key, {}, false, true, 54)));
    EXPECT_TRUE(keyboard.Event(Key(false, key, {}, false, true, 54)));
    const Lines sent = keyboard.Take();
    EXPECT_EQ(sent.back(), line);
  }
  // With Shift it is an ordinary key with both meta bits.
  keyboard.Event(Key(true, Qt::Key_C, {}, true, true, 54));
  EXPECT_EQ(keyboard.Take(), (Lines{"key down KEYCODE_C meta=4097 repeat=1"}));
}

TEST(KeyMapping, NamesOfSpecialKeys) {
  const struct {
    KeyEventFacts event;
    const char* name;
  } cases[] = {
      {Key(true, Qt::Key_Control, {}, false, false, 105, 0xffe4), "KEYCODE_CTRL_RIGHT"},
      {Key(true, Qt::Key_Alt, {}, false, false, 108, 0xffea), "KEYCODE_ALT_RIGHT"},
      {Key(true, Qt::Key_Shift, {}, false, false, 62, 0xffe2), "KEYCODE_SHIFT_LEFT"},
      {Key(true, Qt::Key_Delete), "KEYCODE_FORWARD_DEL"},
      {Key(true, Qt::Key_Backspace), "KEYCODE_DEL"},
      {Key(true, Qt::Key_F12), "KEYCODE_F12"},
      {Key(true, Qt::Key_Home), "KEYCODE_MOVE_HOME"},
      {Key(true, Qt::Key_Super_R), "KEYCODE_META_RIGHT"},
  };
  for (const auto& c : cases) EXPECT_EQ(AndroidKeyName(c.event), c.name) << c.name;
  KeyEventFacts keypad_seven = Key(true, Qt::Key_7, u"7");
  keypad_seven.keypad = true;
  EXPECT_EQ(AndroidKeyName(keypad_seven), "KEYCODE_NUMPAD_7");
  KeyEventFacts keypad_star = Key(true, Qt::Key_Asterisk, u"*");
  keypad_star.keypad = true;
  EXPECT_FALSE(AndroidKeyName(keypad_star));
  EXPECT_FALSE(AndroidKeyName(Key(true, Qt::Key_MediaPlay)));

  Keyboard keyboard;
  keyboard.Event(keypad_seven);
  keyboard.Event(keypad_star);
  EXPECT_EQ(keyboard.Take(), (Lines{"text 7", "text *"}));
  EXPECT_FALSE(keyboard.Event(Key(true, Qt::Key_MediaPlay)));
}

TEST(KeyMapping, SurrogatePairsBecomeOneText) {
  Keyboard keyboard;
  keyboard.Event(Key(true, Qt::Key_unknown, u"\U0001F600"));
  keyboard.Event(Key(true, Qt::Key_unknown, std::u16string(1, char16_t(0xD83D))));
  keyboard.Event(Key(true, Qt::Key_unknown, std::u16string(1, char16_t(0xDE00))));
  keyboard.Event(Key(true, Qt::Key_unknown, std::u16string(1, char16_t(0xDE00))));
  EXPECT_EQ(keyboard.Take(), (Lines{"text \xF0\x9F\x98\x80", "text \xF0\x9F\x98\x80", "text \xEF\xBF\xBD"}));
  // A high surrogate followed by anything else is dropped.
  SurrogateAssembler assembler;
  EXPECT_FALSE(assembler.Push(0xD83D));
  EXPECT_EQ(assembler.Push(u'x'), std::u16string(u"x"));
}

TEST(KeyMapping, HeldKeysAreReleasedOnFocusLossAndOnlyThey) {
  Keyboard keyboard;
  keyboard.Event(Key(true, Qt::Key_Control, {}, false, false, 37));
  keyboard.Event(Key(true, Qt::Key_Shift, {}, false, true, 50));
  keyboard.Event(Key(true, Qt::Key_Left, {}, true, true, 113));
  keyboard.Event(Key(true, Qt::Key_Left, {}, true, true, 113));  // auto-repeat
  keyboard.Take();
  keyboard.FocusLost();
  EXPECT_EQ(keyboard.Take(), (Lines{"key up KEYCODE_DPAD_LEFT meta=4097 repeat=0",
                                    "key up KEYCODE_SHIFT_LEFT meta=4096 repeat=0",
                                    "key up KEYCODE_CTRL_LEFT meta=0 repeat=0"}));
  keyboard.FocusLost();
  keyboard.Event(Key(false, Qt::Key_Control, {}, false, true, 37));
  EXPECT_TRUE(keyboard.Take().empty()) << "nothing is held any more";
}

TEST(KeyMapping, BlockedInputSendsNothingNewButLetsGo) {
  Keyboard keyboard;
  keyboard.Event(Key(true, Qt::Key_Escape, u"\x1b", false, false, 9));
  keyboard.Take();
  EXPECT_TRUE(keyboard.Event(Key(true, Qt::Key_B, u"b", false, false, 56), true));
  keyboard.Event(Key(false, Qt::Key_Escape, {}, false, false, 9), true);
  EXPECT_EQ(keyboard.Take(), (Lines{"key up KEYCODE_ESCAPE meta=0 repeat=0"}));
}

TEST(KeyMapping, MetaStateCountsTheEventsOwnModifier) {
  EXPECT_EQ(MetaStateFor(Key(true, Qt::Key_Shift)), kMetaShift);
  EXPECT_EQ(MetaStateFor(Key(false, Qt::Key_Shift, {}, true)), 0);
  KeyEventFacts super = Key(true, Qt::Key_Super_L);
  EXPECT_EQ(MetaStateFor(super), kMetaCtrl);
  KeyEventFacts alt = Key(true, Qt::Key_X, {}, true);
  alt.alt = true;
  EXPECT_EQ(MetaStateFor(alt), kMetaShift | kMetaAlt);
}

}  // namespace
}  // namespace velmora::app::stream_window_host
