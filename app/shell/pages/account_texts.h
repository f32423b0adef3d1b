#pragma once
// The personal centre's action tiles, its two notices and the network
// optimisation menu's texts.

#include <optional>
#include <string>

namespace velmora::app {

inline constexpr unsigned kAccountActionCount = 12;

struct AccountActionTile {
  const wchar_t* title;
  const wchar_t* subtitle;  // null: the current transport mode's label
};

// Tiles 0 to 11 in the personal centre's order.
const AccountActionTile& AccountActionTileAt(unsigned action);
// Tile 10's subtitle: "当前：" and the mode's label.
std::wstring AccountActionSubtitle(unsigned action, const std::string& transport_mode);

struct AccountNotice {
  std::wstring text;
  std::wstring caption;
};
// Actions 8 and 9 only show a notice; nothing for the others.
std::optional<AccountNotice> AccountActionNotice(unsigned action);

// "✓ " when the mode is the current one, its label, and "（TURN 中继）" or
// "（直连）".
std::wstring TransportModeMenuText(const std::string& mode, const std::string& current_mode);
std::wstring TransportModeSwitchedText(const std::string& mode);

}  // namespace velmora::app
