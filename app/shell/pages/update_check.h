#pragma once
// Asks the update manifest whether a newer client exists. Runs on the
// check's worker thread and touches no shell state.

#include <optional>
#include <string>

#include "app/shell/pages/update_manifest.h"

namespace velmora::app {

// True when the manifest was fetched and understood; `offer` then holds an
// update only when one is offered to this client. False with the reason.
// The address must be https.
bool CheckForShellAppUpdate(const std::string& manifest_url, std::optional<ShellAppUpdateInfo>* offer,
                            std::wstring* error);

}  // namespace velmora::app
