#pragma once
// The signaling JSON messages of a media session: the offer and local
// candidates going out, the answer and remote candidates coming in.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "vykrtc/session_records.h"

namespace vykrtc {

nlohmann::json BuildOfferMessage(const SessionDescription& description);
nlohmann::json BuildCandidateMessage(const IceCandidate& candidate);
// Members of the wrong JSON type throw the JSON library's type error.
std::optional<SessionDescription> ParseAnswerMessage(const nlohmann::json& message);
std::optional<IceCandidate> ParseCandidateMessage(const nlohmann::json& message);
// Sets the first H.265 payload type's format line to
// "level-id=150;profile-id=1;tier-flag=0;tx-mode=SRST".
std::string RewriteH265FormatLine(std::string sdp);

}  // namespace vykrtc
