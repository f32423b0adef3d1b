#pragma once
// The device toolbar's three flows over the ticked devices: run a batch
// command, open group control (one device window driving them all), fix the
// cards' orientation.

#include "app/shell_state/shell_state.h"

class QWidget;

namespace velmora::app {

bool ShowBatchCommandMenu(QWidget* window, ShellState* state);
bool LaunchGroupControl(QWidget* window, ShellState* state, const ShellChangedCallback& on_done);
bool ShowThumbnailRotationMenu(QWidget* window, ShellState* state);

}  // namespace velmora::app
