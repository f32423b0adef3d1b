#pragma once
// The shared log as the thumbnail tests read it: each line's message without
// its time and process prefix.

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::app::testing {

// The messages of the shell log at `file`, in order; an unfinished last line
// is left out.
std::vector<std::wstring> ShellLogMessages(const std::filesystem::path& file);

// The messages that start with `prefix`, in order.
std::vector<std::wstring> MessagesWithPrefix(const std::vector<std::wstring>& messages, const std::wstring& prefix);

}  // namespace velmora::app::testing
