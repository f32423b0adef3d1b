#pragma once
// The main window's thirteen real child controls (everything else is
// painted): the sign-in form, the two caption buttons, and the dashboard's
// refresh and sign-out buttons and search edit. Created once with the
// window; the layout places them, the view switch shows and hides them, the
// control sync sets their texts and enable states.

#include <cstdint>
#include <string>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "app/shell/paint/button_painter.h"

namespace velmora::app {

struct ShellState;
struct ShellFonts;

// A push button drawn by the shell's button painter.
class ShellButton : public QPushButton {
 public:
  ShellButton(ShellButtonKind kind, const QString& text, QWidget* parent, const ShellState* state);
  ShellButtonKind kind() const { return kind_; }
  // The corner ellipse of the button's window shape, in DIP.
  std::int32_t corner_dip() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool IsActiveTab() const;

  ShellButtonKind kind_;
  const ShellState* state_;  // for the tabs' active look; the window outlives its buttons
};

class ShellControls {
 public:
  // Creates the controls in their fixed order as children of `window`.
  ShellControls(QWidget* window, const ShellState* state);

  QLineEdit* phone_edit = nullptr;       // 2002
  QLineEdit* password_edit = nullptr;    // 2003
  QLineEdit* sms_code_edit = nullptr;    // 2004
  ShellButton* send_code_button = nullptr;      // 2006
  QCheckBox* remember_checkbox = nullptr;       // 2014
  ShellButton* password_mode_button = nullptr;  // 2012
  ShellButton* sms_mode_button = nullptr;       // 2013
  ShellButton* login_button = nullptr;          // 2005
  ShellButton* refresh_button = nullptr;        // 2008
  ShellButton* logout_button = nullptr;         // 2009
  QLineEdit* search_edit = nullptr;             // 2015
  ShellButton* minimize_button = nullptr;       // 2010
  ShellButton* close_button = nullptr;          // 2011

  // Fonts: the edit font to the sign-in edits (with 40 DIP side margins),
  // the body font to the buttons and the check box, the small font to the
  // search edit, the heading font to the caption buttons.
  void ApplyFonts(const ShellFonts& fonts, std::int32_t dpi);
  // Rounded window shapes for the controls that have one; a control of zero
  // size keeps its previous shape.
  void ApplyCornerShapes(std::int32_t dpi);
  // The sign-in form from the preferences: phone, remembered password (or
  // nothing), empty code, the remember box.
  void ApplyPrefsToLoginForm(const ShellState& state);
};

// A control's text as a wide string; empty for a null control.
std::wstring ReadWindowText(const QLineEdit* edit);
bool IsButtonChecked(const QCheckBox* box);

}  // namespace velmora::app
