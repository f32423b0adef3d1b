#include "app/shell/paint/button_painter.h"

#include <QPainter>

namespace velmora::app {

ShellButtonColors ShellButtonColorsFor(ShellButtonKind kind, bool active_tab, bool pressed, bool disabled) {
  switch (kind) {
    case ShellButtonKind::kSignIn:
      if (disabled) return {0xB9C2F3, 0xEEE7EC, 0xAFA9B8};
      return pressed ? ShellButtonColors{0x391FD9, 0x391FD9, 0xFFFFFF} : ShellButtonColors{0x4224FF, 0x4224FF, 0xFFFFFF};
    case ShellButtonKind::kModeTab:
      if (active_tab) return {pressed ? 0x391FD9u : 0x4224FFu, 0x4224FF, 0xFFFFFF};
      return {pressed ? 0xF4F1FFu : 0xFFFFFFu, 0xEEE7EC, 0x58449A};
    case ShellButtonKind::kSendCode:
      return {pressed ? 0xF4F1FFu : 0xFFFFFFu, 0xEEE7EC, 0x39267B};
    case ShellButtonKind::kRefresh:
      if (disabled) return {0xFCFBFA, 0xF1ECEA, 0xAFA9B8};
      return pressed ? ShellButtonColors{0xFDFAF8, 0xE8E0DB, 0x7F6874} : ShellButtonColors{0xFFFFFF, 0xECE7E5, 0x7F6874};
    case ShellButtonKind::kLogout:
      if (disabled) return {0xF7F4FF, 0xEEE7EC, 0xAFA9B8};
      return pressed ? ShellButtonColors{0xFDFAF8, 0xE8E0DB, 0x30232A} : ShellButtonColors{0xFFFFFF, 0xECE7E5, 0x30232A};
    case ShellButtonKind::kMinimise:
      if (disabled) return {0xF0F4FB, 0xE0E5F0, 0xAFA9B8};
      return pressed ? ShellButtonColors{0xF4F0FF, 0x4224FF, 0x30232A} : ShellButtonColors{0xFFFFFF, 0xEEE7EC, 0x30232A};
    case ShellButtonKind::kClose:
      if (disabled) return {0xF0F4FB, 0xE0E5F0, 0xAFA9B8};
      return pressed ? ShellButtonColors{0x4754D7, 0x4754D7, 0xFFFFFF} : ShellButtonColors{0xFFFFFF, 0xEEE7EC, 0x58449A};
  }
  return {};
}

std::int32_t ShellButtonCornerDiameter(ShellButtonKind kind, std::int32_t height, std::int32_t dpi) {
  switch (kind) {
    case ShellButtonKind::kSignIn:
      return height;
    case ShellButtonKind::kModeTab:
    case ShellButtonKind::kSendCode:
      return ScaleForDpi(16, dpi);
    default:
      return ScaleForDpi(14, dpi);
  }
}

void DrawShellButtonFace(QPainter& painter, const ShellRect& rect, ShellButtonKind kind, bool active_tab,
                         bool pressed, bool disabled, const std::wstring& caption, const QFont& font,
                         std::int32_t dpi) {
  const bool caption_button = kind == ShellButtonKind::kMinimise || kind == ShellButtonKind::kClose;
  const ShellButtonColors colors = ShellButtonColorsFor(kind, active_tab, pressed, disabled);
  FillSolidRect(painter, rect, 0xFBF9FF);
  // The shape spans left..right-2, top..bottom-2: a rectangle one pixel
  // smaller than the face, as the button has always been drawn.
  FillRoundRect(painter, {rect.left, rect.top, rect.right - 1, rect.bottom - 1}, colors.fill, colors.border,
                ShellButtonCornerDiameter(kind, rect.Height(), dpi));
  std::wstring text = caption.substr(0, caption_button ? 31 : 127);
  DrawTextInRect(painter, rect, text, colors.text, kFormatLineCentred, font);
}

}  // namespace velmora::app
