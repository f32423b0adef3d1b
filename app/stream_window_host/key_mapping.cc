#include "app/stream_window_host/key_mapping.h"

#include <QtCore/qnamespace.h>

#include <algorithm>

namespace velmora::app::stream_window_host {
namespace {

// X keysyms that tell the right-hand modifiers apart.
constexpr std::uint32_t kKeysymControlR = 0xffe4;
constexpr std::uint32_t kKeysymMetaR = 0xffe8;
constexpr std::uint32_t kKeysymAltR = 0xffea;
constexpr std::uint32_t kKeysymSuperR = 0xffec;
// Qt's own keys (Escape, F1, ...) start here; below are Unicode characters.
constexpr int kFirstSpecialKey = 0x01000000;

enum class Modifier { kNone, kShift, kCtrl, kAlt, kSuper };

Modifier ModifierOf(int key) {
  switch (key) {
    case Qt::Key_Shift:
      return Modifier::kShift;
    case Qt::Key_Control:
      return Modifier::kCtrl;
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
      return Modifier::kAlt;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
      return Modifier::kSuper;
    default:
      return Modifier::kNone;
  }
}

int MetaBits(bool shift, bool ctrl, bool alt, bool super) {
  return (shift ? kMetaShift : 0) | (alt ? kMetaAlt : 0) | (ctrl || super ? kMetaCtrl : 0);
}

int MetaBitOf(Modifier modifier) {
  switch (modifier) {
    case Modifier::kShift:
      return kMetaShift;
    case Modifier::kAlt:
      return kMetaAlt;
    case Modifier::kCtrl:
    case Modifier::kSuper:
      return kMetaCtrl;
    case Modifier::kNone:
      break;
  }
  return 0;
}

std::uint64_t IdentityOf(const KeyEventFacts& event) {
  if (event.scan_code != 0) return event.scan_code;
  return (std::uint64_t{1} << 32) | static_cast<std::uint32_t>(event.key);
}

bool IsClipboardShortcut(const KeyEventFacts& event) {
  return (event.ctrl || event.super) && !event.alt && !event.shift &&
         (event.key == Qt::Key_C || event.key == Qt::Key_X || event.key == Qt::Key_V);
}

}  // namespace

std::optional<std::string> AndroidKeyName(const KeyEventFacts& event) {
  const int key = event.key;
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return "KEYCODE_" + std::string(1, static_cast<char>(key));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    return (event.keypad ? "KEYCODE_NUMPAD_" : "KEYCODE_") + std::string(1, static_cast<char>(key));
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return "KEYCODE_F" + std::to_string(key - Qt::Key_F1 + 1);
  switch (key) {
    case Qt::Key_Backspace:
      return "KEYCODE_DEL";
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return "KEYCODE_TAB";
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return "KEYCODE_ENTER";
    case Qt::Key_Shift:
      return "KEYCODE_SHIFT_LEFT";  // both Shift keys, as the device expects
    case Qt::Key_Control:
      return event.keysym == kKeysymControlR ? "KEYCODE_CTRL_RIGHT" : "KEYCODE_CTRL_LEFT";
    case Qt::Key_Alt:
      return event.keysym == kKeysymAltR ? "KEYCODE_ALT_RIGHT" : "KEYCODE_ALT_LEFT";
    case Qt::Key_AltGr:
      return "KEYCODE_ALT_RIGHT";
    case Qt::Key_Pause:
      return "KEYCODE_BREAK";
    case Qt::Key_CapsLock:
      return "KEYCODE_CAPS_LOCK";
    case Qt::Key_Escape:
      return "KEYCODE_ESCAPE";
    case Qt::Key_Space:
      return "KEYCODE_SPACE";
    case Qt::Key_PageUp:
      return "KEYCODE_PAGE_UP";
    case Qt::Key_PageDown:
      return "KEYCODE_PAGE_DOWN";
    case Qt::Key_End:
      return "KEYCODE_MOVE_END";
    case Qt::Key_Home:
      return "KEYCODE_MOVE_HOME";
    case Qt::Key_Left:
      return "KEYCODE_DPAD_LEFT";
    case Qt::Key_Up:
      return "KEYCODE_DPAD_UP";
    case Qt::Key_Right:
      return "KEYCODE_DPAD_RIGHT";
    case Qt::Key_Down:
      return "KEYCODE_DPAD_DOWN";
    case Qt::Key_Print:
    case Qt::Key_SysReq:
      return "KEYCODE_SYSRQ";
    case Qt::Key_Insert:
      return "KEYCODE_INSERT";
    case Qt::Key_Delete:
      return "KEYCODE_FORWARD_DEL";
    case Qt::Key_Super_L:
      return "KEYCODE_META_LEFT";
    case Qt::Key_Super_R:
      return "KEYCODE_META_RIGHT";
    case Qt::Key_Meta:
      return event.keysym == kKeysymMetaR || event.keysym == kKeysymSuperR ? "KEYCODE_META_RIGHT"
                                                                            : "KEYCODE_META_LEFT";
    case Qt::Key_ScrollLock:
      return "KEYCODE_SCROLL_LOCK";
    default:
      return std::nullopt;
  }
}

bool IsTextProducingKey(const KeyEventFacts& event) {
  if (event.ctrl || event.alt || event.super) return false;
  if (event.keypad) {
    // The keypad's operators are keys of their own; only digits and the
    // decimal point count as typing.
    return (event.key >= Qt::Key_0 && event.key <= Qt::Key_9) || event.key == Qt::Key_Period ||
           event.key == Qt::Key_Comma;
  }
  return event.key >= Qt::Key_Space && event.key < kFirstSpecialKey;
}

int MetaStateFor(const KeyEventFacts& event) {
  bool shift = event.shift;
  bool ctrl = event.ctrl;
  bool alt = event.alt;
  bool super = event.super;
  bool* own = nullptr;
  switch (ModifierOf(event.key)) {
    case Modifier::kShift:
      own = &shift;
      break;
    case Modifier::kCtrl:
      own = &ctrl;
      break;
    case Modifier::kAlt:
      own = &alt;
      break;
    case Modifier::kSuper:
      own = &super;
      break;
    case Modifier::kNone:
      break;
  }
  if (own != nullptr) *own = event.press;
  return MetaBits(shift, ctrl, alt, super);
}

std::optional<std::u16string> SurrogateAssembler::Push(char16_t unit) {
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    pending_high_ = unit;
    return std::nullopt;
  }
  std::u16string text;
  if (unit >= 0xDC00 && unit <= 0xDFFF && pending_high_ != 0) text.push_back(pending_high_);
  text.push_back(unit);
  pending_high_ = 0;
  return text;
}

std::string Utf16UnitsToUtf8(const std::u16string& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t code = units[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

void KeyboardMapper::AppendText(const KeyEventFacts& event, KeyDecision& decision) {
  // Control characters (Enter, Tab, Backspace, Ctrl+letter) travel only as
  // keys; with Ctrl or Alt held nothing is typed.
  if (event.ctrl || event.alt) return;
  for (const char16_t unit : event.text) {
    if (unit < 0x20 || unit == 0x7F) continue;
    decision.handled = true;
    if (const auto text = surrogates_.Push(unit)) {
      KeyCommand command;
      command.kind = KeyCommand::Kind::kText;
      command.text = Utf16UnitsToUtf8(*text);
      if (!command.text.empty()) decision.commands.push_back(std::move(command));
    }
  }
}

KeyDecision KeyboardMapper::OnKey(const KeyEventFacts& event, bool input_blocked) {
  KeyDecision decision;
  const std::uint64_t identity = IdentityOf(event);
  if (!event.press) {
    decision.handled = IsClipboardShortcut(event) || AndroidKeyName(event).has_value();
    if (auto up = ReleaseHeld(identity, MetaStateFor(event))) {
      decision.handled = true;
      decision.commands.push_back(std::move(*up));
    }
    return decision;
  }
  if (input_blocked) {
    surrogates_.Clear();
    decision.handled = true;
    return decision;
  }
  if (IsClipboardShortcut(event)) {
    KeyCommand command;
    if (event.key == Qt::Key_V) {
      command.kind = KeyCommand::Kind::kClipboardPush;
    } else {
      command.kind = KeyCommand::Kind::kClipboardPull;
      command.text = event.key == Qt::Key_X ? "cut" : "copy";
    }
    decision.handled = true;
    decision.commands.push_back(std::move(command));
    return decision;
  }
  if (!IsTextProducingKey(event)) {
    if (auto name = AndroidKeyName(event)) {
      KeyCommand down;
      down.kind = KeyCommand::Kind::kKey;
      down.action = "down";
      down.code = std::move(*name);
      down.meta = MetaStateFor(event);
      down.repeat = 1;
      down.key_identity = identity;
      down.modifier_bit = MetaBitOf(ModifierOf(event.key));
      decision.handled = true;
      decision.commands.push_back(std::move(down));
    }
  }
  AppendText(event, decision);
  return decision;
}

void KeyboardMapper::NoteKeyDownSent(const KeyCommand& down) {
  if (down.kind != KeyCommand::Kind::kKey || down.action != "down") return;
  auto [held, inserted] = held_.try_emplace(down.key_identity);
  if (!inserted) return;  // an auto-repeat keeps the first press's place
  held->second.code = down.code;
  held->second.meta_bit = down.modifier_bit;
  held->second.order = next_order_++;
}

std::optional<KeyCommand> KeyboardMapper::ReleaseHeld(std::uint64_t identity, int meta) {
  const auto found = held_.find(identity);
  if (found == held_.end()) return std::nullopt;
  KeyCommand up;
  up.kind = KeyCommand::Kind::kKey;
  up.action = "up";
  up.code = found->second.code;
  up.meta = meta;
  up.repeat = 0;
  up.key_identity = identity;
  held_.erase(found);
  return up;
}

std::vector<KeyCommand> KeyboardMapper::ReleaseAll() {
  std::vector<std::pair<std::uint64_t, HeldKey>> ordered(held_.begin(), held_.end());
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.second.order > b.second.order; });
  std::vector<KeyCommand> ups;
  for (const auto& [identity, key] : ordered) {
    held_.erase(identity);
    int meta = 0;
    for (const auto& [other_identity, other] : held_) meta |= other.meta_bit;
    KeyCommand up;
    up.kind = KeyCommand::Kind::kKey;
    up.action = "up";
    up.code = key.code;
    up.meta = meta;
    up.key_identity = identity;
    ups.push_back(std::move(up));
  }
  surrogates_.Clear();
  return ups;
}

}  // namespace velmora::app::stream_window_host
