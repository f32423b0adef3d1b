#pragma once
// Device groups as the group menu lists them, and the texts of its flows.

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::app {

struct ShellState;

inline constexpr wchar_t kDefaultGroupName[] = L"默认分组";

// "默认分组" first, then plain code-unit order.
bool GroupNameLess(const std::wstring& a, const std::wstring& b);

// The account's groups and every device's group, trimmed (blank names are
// the default group), each once, sorted; the default group only when asked.
std::vector<std::wstring> CollectGroupNames(const ShellState& state, bool include_default);

std::wstring GroupAddedText(bool devices_selected, std::int64_t moved);
std::wstring GroupMovedText(std::int64_t moved, const std::wstring& target);
std::wstring GroupDeleteConfirmText(const std::wstring& group, const std::wstring& target);
std::wstring GroupDeletedText(std::int64_t moved);
std::wstring GroupRefreshFailedText(const std::wstring& refresh_error);

// The group filter after `deleted` moved to `target`: unchanged unless it
// showed the deleted group; then the target, or none for the default group.
std::wstring GroupFilterAfterDelete(const std::wstring& filter, const std::wstring& deleted,
                                    const std::wstring& target);

}  // namespace velmora::app
