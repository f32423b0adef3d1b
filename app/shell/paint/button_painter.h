#pragma once
// The faces of the main window's self-drawn push buttons: the sign-in
// button, the two sign-in mode tabs, the send-code button, the dashboard's
// refresh and sign-out buttons and the two caption buttons.

#include <cstdint>
#include <string>

#include <QFont>

#include "app/shell/paint/shell_paint.h"

class QPainter;

namespace velmora::app {

enum class ShellButtonKind { kSignIn, kModeTab, kSendCode, kRefresh, kLogout, kMinimise, kClose };

struct ShellButtonColors {
  ColorRef fill = 0;
  ColorRef border = 0;
  ColorRef text = 0;
};

// The colours of a button in a state. A mode tab is active when it stands
// for the current sign-in mode; tabs and the send-code button have no
// disabled look.
ShellButtonColors ShellButtonColorsFor(ShellButtonKind kind, bool active_tab, bool pressed, bool disabled);

// The corner ellipse in pixels: the button's height for the sign-in button.
std::int32_t ShellButtonCornerDiameter(ShellButtonKind kind, std::int32_t height, std::int32_t dpi);

// Fills the whole face with the window background, then the rounded button
// and its caption, centred on one line, in the button's own font.
void DrawShellButtonFace(QPainter& painter, const ShellRect& rect, ShellButtonKind kind, bool active_tab,
                         bool pressed, bool disabled, const std::wstring& caption, const QFont& font,
                         std::int32_t dpi);

}  // namespace velmora::app
