#pragma once
// Lending a rented device to another account (an authorisation code, or an
// authorisation or transfer to a phone number), and the records of what
// was lent and received.

#include <string>

class QWidget;

namespace velmora::app {

struct ShellState;

void RunDeviceLending(QWidget* window, ShellState* state);
void ShowLendingRecords(QWidget* window, ShellState* state);
// The clipboard holds the text afterwards (read back to be sure).
bool CopyTextToClipboard(const std::wstring& text);

}  // namespace velmora::app
