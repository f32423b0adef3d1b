#pragma once
// The edge's ICE reply turned into the media session's ICE servers.

#include <vector>

#include <nlohmann/json.hpp>

#include "vykrtc/session_records.h"

namespace velmora::app {

// {"iceServers":[{"urls": string or [string...], "username", "credential"}]}.
// Entries without a string URL and values of the wrong shape are skipped.
std::vector<vykrtc::IceServer> ParseIceServers(const nlohmann::json& ice_reply);

}  // namespace velmora::app
