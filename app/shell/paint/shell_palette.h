#pragma once
// The shell's palette (0x00BBGGRR), shared by its painters.

#include "app/shell/paint/shell_paint.h"

namespace velmora::app::palette {

inline constexpr ColorRef kWindowFill = 0xFBF9FF;
inline constexpr ColorRef kBackground = 0xF9F7F6;
inline constexpr ColorRef kDivider = 0xF3EFED;
inline constexpr ColorRef kCardBorder = 0xF4F0EE;
inline constexpr ColorRef kLightCard = 0xFEFCFB;
inline constexpr ColorRef kWhite = 0xFFFFFF;
inline constexpr ColorRef kHighlight = 0xF6F2FF;
inline constexpr ColorRef kHighlightBorder = 0xDED4F3;
inline constexpr ColorRef kAccent = 0x4224FF;
inline constexpr ColorRef kTitleText = 0x30232A;
inline constexpr ColorRef kSecondaryText = 0x7F6874;

}  // namespace velmora::app::palette
