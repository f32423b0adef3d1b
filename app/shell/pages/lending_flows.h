#pragma once
// Lending a rented device to another account (an authorisation code, or an
// authorisation or transfer to a phone number), and the records of what
// was lent and received.

class QWidget;

namespace velmora::app {

struct ShellState;

void RunDeviceLending(QWidget* window, ShellState* state);
void ShowLendingRecords(QWidget* window, ShellState* state);

}  // namespace velmora::app
