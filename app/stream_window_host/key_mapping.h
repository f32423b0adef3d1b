#pragma once
// The keyboard as the device sees it. Keys that type text travel as text,
// every other key (and every key pressed with Ctrl, Alt or the Super key) as
// an Android key name with Android's meta bits; Ctrl+C, Ctrl+X and Ctrl+V
// become clipboard actions. A key "up" goes out only for a key whose "down"
// went out, and losing the focus releases exactly those keys, so nothing
// stays held on the device. Free of Qt: the window hands in the facts of
// each key event.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app::stream_window_host {

// Android meta-state bits.
inline constexpr int kMetaShift = 1;
inline constexpr int kMetaAlt = 2;
inline constexpr int kMetaCtrl = 0x1000;

struct KeyEventFacts {
  bool press = true;
  bool auto_repeat = false;
  int key = 0;                  // Qt::Key
  std::uint32_t keysym = 0;     // the X keysym; 0 when unknown
  std::uint32_t scan_code = 0;  // the hardware key; 0 when unknown
  bool keypad = false;
  // Held modifiers as the event reports them. X11 reports the state before
  // the event, so a modifier key's own bit is put right here.
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool super = false;
  std::u16string text;
};

struct KeyCommand {
  enum class Kind { kKey, kText, kClipboardPull, kClipboardPush };
  Kind kind = Kind::kKey;
  std::string action;  // key: "down" or "up"
  std::string code;    // key: the Android name
  int meta = 0;
  int repeat = 0;
  std::string text;    // text: UTF-8; clipboard pull: the copy key
  std::uint64_t key_identity = 0;
  int modifier_bit = 0;  // key: the meta bit the key itself holds down
};

struct KeyDecision {
  bool handled = false;  // false: the key is not ours (default processing)
  std::vector<KeyCommand> commands;
};

// The Android name of a key; none for keys the device has no name for.
std::optional<std::string> AndroidKeyName(const KeyEventFacts& event);
// Keys whose press types text (letters, digits, space, punctuation, the
// keypad's digits and decimal point); never while Ctrl, Alt or Super is held.
bool IsTextProducingKey(const KeyEventFacts& event);
// The meta bits held while the event happens, the event's own modifier
// included on a press and excluded on a release.
int MetaStateFor(const KeyEventFacts& event);

// Pairs UTF-16 surrogates of successive text units: a high surrogate waits
// for its low half; a high surrogate followed by anything else is dropped; a
// lone low surrogate travels alone.
class SurrogateAssembler {
 public:
  std::optional<std::u16string> Push(char16_t unit);
  void Clear() { pending_high_ = 0; }
  char16_t pending() const { return pending_high_; }

 private:
  char16_t pending_high_ = 0;
};

class KeyboardMapper {
 public:
  // Decides what one key event sends. While input is blocked nothing new is
  // sent, but a release still lets go of a key whose "down" went out.
  KeyDecision OnKey(const KeyEventFacts& event, bool input_blocked);
  // The session accepted this "down": its "up" is now due.
  void NoteKeyDownSent(const KeyCommand& down);
  // Focus lost (or the stream is going): "up" for every key still held,
  // newest first.
  std::vector<KeyCommand> ReleaseAll();
  void ClearPendingSurrogate() { surrogates_.Clear(); }
  char16_t pending_high_surrogate() const { return surrogates_.pending(); }

 private:
  struct HeldKey {
    std::string code;
    int meta_bit = 0;
    std::uint64_t order = 0;
  };
  std::optional<KeyCommand> ReleaseHeld(std::uint64_t identity, int meta);
  void AppendText(const KeyEventFacts& event, KeyDecision& decision);

  SurrogateAssembler surrogates_;
  std::map<std::uint64_t, HeldKey> held_;
  std::uint64_t next_order_ = 0;
};

// UTF-16 to UTF-8 for one to two units (surrogates unpaired become U+FFFD).
std::string Utf16UnitsToUtf8(const std::u16string& units);

}  // namespace velmora::app::stream_window_host
