#pragma once
// Mouse and wheel input over the device page: a card click (open, or tick
// in multi-select mode), the scroll bar's track and thumb, the wheel and the
// smooth-scroll timer.

#include <cstdint>

#include "app/shell_state/shell_state.h"

class QWidget;

namespace velmora::app {

bool HandleDeviceCardClick(QWidget* window, ShellState* state, std::int32_t x, std::int32_t y);
bool IsPointOffDeviceCard(QWidget* window, const ShellState* state, std::int32_t x, std::int32_t y);
bool BeginScrollbarPress(QWidget* window, ShellState* state, std::int32_t x, std::int32_t y);
// Consumed only while the thumb is dragged.
bool OnScrollbarMouseMove(QWidget* window, ShellState* state, std::int32_t y);
bool EndScrollbarDrag(QWidget* window, ShellState* state);
// The window lost the mouse: a drag ends without releasing anything.
bool OnShellCaptureChanged(QWidget* window, ShellState* state);
// delta: 120 a notch; (x, y) in client coordinates. False when the wheel is
// not the device page's.
bool OnDeviceListWheel(QWidget* window, ShellState* state, std::int32_t delta, std::int32_t x, std::int32_t y);
// True on the device page; relays out and repaints when the offset moved.
bool SetDeviceListScrollOffset(QWidget* window, ShellState* state, std::int32_t offset);
void SmoothScrollTo(QWidget* window, ShellState* state, std::int32_t target);
void StepSmoothScroll(QWidget* window, ShellState* state);
void StopSmoothScroll(QWidget* window, ShellState* state);

}  // namespace velmora::app
