#pragma once
// Redeeming a voucher (a new device or more time for a rented one) and an
// authorisation code (a device another account lends to this one).

#include <optional>
#include <string>

class QWidget;

namespace velmora::app {

struct ShellState;

void RunActivationCodeRedemption(QWidget* window, ShellState* state);
void RunAuthorizationCodeRedemption(QWidget* window, ShellState* state);
// The purpose dialog: "new", "renew", or nothing when cancelled or closed.
std::optional<std::string> ShowActivationModeDialog(QWidget* window, ShellState* state);

}  // namespace velmora::app
