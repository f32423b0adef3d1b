#pragma once
// The body of each role, called by main with the process's arguments.

#include <memory>
#include <optional>
#include <string>

namespace velmora::app {

struct ShellState;

inline constexpr char kShellInstanceName[] = "TavrinCloudControllerShell.SingleInstance";
inline constexpr wchar_t kDuplicateShellText[] = L"程序正在退出或已经运行，请稍后再打开。";
inline constexpr wchar_t kDuplicateShellCaption[] = L"Tavrin Cloud";

// The shell: one per user, its state, its window and event loop. 0 at the
// normal end and when another shell runs; 1 when no window could be made.
int ShellMain();

// The stream window host; parses the whole command line itself; 0 or 1.
int StreamWindowHostMain(int argc, char** argv);

// Answers whether this machine can draw the video with OpenGL (an offscreen
// context of 3.3 core or ES 3.0 or newer, not a software rasteriser), and
// prints the renderer and version it found. False with the reason in
// `error`.
bool EnsureD3DCompilerRuntime(std::wstring& error);

// Seams of the shell window, which owns the state from here on: creates the
// main window, runs the event loop and returns when it ends (the window's
// exit code), or nothing when no window could be made.
std::optional<int> RunShellWindow(std::unique_ptr<ShellState> state);
// Tells the user that another shell runs (or is still exiting).
void ShowDuplicateShellMessage(const std::wstring& text, const std::wstring& caption);

}  // namespace velmora::app
