#pragma once
// The device page's group menu: add a group (taking the ticked devices
// along), move the ticked devices, delete a group (its devices move on).

class QWidget;

namespace velmora::app {

struct ShellState;

// False without window or state, or outside the dashboard; for "添加分组"
// whether a name was entered; true otherwise, a dismissed menu included.
bool ShowGroupMenu(QWidget* window, ShellState* state);

}  // namespace velmora::app
