#pragma once
// The build's label and the window caption made from it.

#include <string>

namespace velmora::app::stream_window_host {

// The compile date and time, joined by one blank ("May  3 2026 15:22:25").
const std::wstring& BuildLabel();
// The product title with the build label in brackets.
const std::wstring& DefaultWindowTitle();

}  // namespace velmora::app::stream_window_host
