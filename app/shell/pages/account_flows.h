#pragma once
// The personal centre's actions that need no page of their own: the tile
// dispatcher, the order list, the password change and the network choice.

class QWidget;

namespace velmora::app {

struct ShellState;

// Tiles 0 to 11; anything else, a null window or state does nothing.
void RunAccountAction(QWidget* window, ShellState* state, unsigned action);
void ShowPayOrderList(QWidget* window, ShellState* state);
void RunPasswordChange(QWidget* window, ShellState* state);
void ShowNetworkOptimizationMenu(QWidget* window, ShellState* state);

}  // namespace velmora::app
