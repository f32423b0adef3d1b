#pragma once
// The device page's filter: the search text, the list tab and the group
// chosen on the group tab turn the account's devices into the list the card
// grid shows, and the group rows with their counts. Recomputed from scratch
// after every shell event; nothing is cached between rebuilds.
//
// Texts compare as UTF-16 code units, whatever the process locale: white
// space is the fixed set of the foundation's trim, and only A-Z fold to a-z.

#include <cstdint>
#include <string>

#include "base/text_conversion.h"  // Utf16Less
#include "app/shell_state/shell_state.h"

namespace velmora::app {

// Trimmed, then A-Z lowered; every other character stays.
std::wstring NormalizeSearchKey(const std::wstring& text);

// An empty key matches every device; otherwise the key must occur in the
// normalised display name, cloud number text, group name, edge id, creation
// time or decimal id.
bool DeviceMatchesSearch(const DeviceRecord& device, const std::wstring& normalized_key);

// Recomputes the listed indices and the group rows, forgets a group filter
// whose group is gone, and keeps the primary device inside the list.
void RebuildDeviceFilter(ShellState* state);

// tab 0..2; nothing otherwise. A new tab scrolls the list to the top; the
// filter is rebuilt and on_changed called even when the tab stays.
void SetDeviceListTab(QWidget* window, ShellState* state, std::int32_t tab,
                      const ShellChangedCallback& on_changed);

// The filter emptied, tab 0 and the list at the top; not rebuilt. The search
// edit's text is the window's to empty.
void ResetDeviceFilterState(ShellState* state);

// Stores the trimmed text, scrolls to the top and rebuilds.
void SetDeviceSearchText(ShellState* state, const std::wstring& text);

// Row 0 clears the group filter, row n picks group n - 1; false (nothing
// changed) for a negative row or one past the groups.
bool SelectGroupFilterRow(ShellState* state, int row);

// The rows of the group tab below the group label, 34 DIP apart, as many as
// fit above the panel's bottom margin.
void LayoutGroupFilterRows(std::int32_t dpi, ShellState* state);

// -1 unless the dashboard shows the group tab; else the first row that
// contains the point, or -1.
int HitTestGroupFilterRow(const ShellState& state, std::int32_t x, std::int32_t y);

// "全部设备(10)", or "授权设备(4/10)" while a filter hides devices.
std::wstring BuildDeviceListTitle(const ShellState& state);
// What the device page says when nothing is listed.
std::wstring DeviceListEmptyText(const ShellState& state);

}  // namespace velmora::app
