#pragma once
// The product's names and the facts about the running program that the
// start-up log, the crash notes and the window titles share.

#include <string>

namespace velmora::app {

const wchar_t* GetProductTitle();       // "VYK云手机"
const wchar_t* GetControlPanelTitle();  // "实时控制面板"

// Empty tag: the product title; else "<title> [<tag>]".
std::wstring FormatTitleWithTag(const std::wstring& tag);
// Null or empty text: the product title; else "<title> (<text>)".
std::wstring FormatTitleWithStatus(const wchar_t* text);

// The client's version name ("1.48") and code (148).
std::wstring AppVersionName();
int AppVersionCode();

// The Windows 7 paths of the shell and the thumbnails never apply here.
bool IsWindows7();

// "<sysname> <release> <machine>" of the running kernel, for the start-up log.
std::wstring KernelDescription();

// Full path of the running executable, or "(unknown)".
std::wstring ExecutablePathOrUnknown();

}  // namespace velmora::app
