#pragma once
// Brings the account lists of a shell state up to date in one call.

#include <string>
#include <vector>

#include "service/account_records.h"
#include "service/http_request.h"

namespace velmora::app {
struct ShellState;
}

namespace velmora {

// Fetches the devices, the leases and the transfer records in parallel,
// then the groups, notices, plans and orders one after another, and
// replaces all seven lists at once. True when the devices and the leases
// could be read; the other lists are empty when their call failed. On
// failure the lists and the selection stay as they were.
bool RefreshDevicesAndLeases(app::ShellState* state, std::wstring* error);

// GET "/notices"; a notice whose title and content are both empty is left
// out.
bool ListNotices(const app::ShellState* state, std::vector<NoticeRecord>* notices, std::wstring* error);

// One authorised GET of a list; runs on a thread of its own in the refresh.
HttpResponse FetchAccountList(const std::string& base_url, const std::string& token, const std::string& path);

// Drops selected ids that are no longer listed, then makes the preferred
// index the primary device when it is in range, else the first selected
// device, else the first device, else none (-1).
void NormalizeDeviceSelection(app::ShellState* state, std::int32_t preferred_index);

}  // namespace velmora
