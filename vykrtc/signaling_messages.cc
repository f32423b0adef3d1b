#include "vykrtc/signaling_messages.h"

#include <regex>

#include "base/json_reading.h"

namespace vykrtc {
namespace {
constexpr const char* kH265FormatParameters = "level-id=150;profile-id=1;tier-flag=0;tx-mode=SRST";
}  // namespace

std::string RewriteH265FormatLine(std::string sdp) {
  static const std::regex rtpmap(R"(a=rtpmap:(\d+)\s+H265\/90000\r?\n)",
                                 std::regex::ECMAScript | std::regex::icase);
  std::smatch match;
  if (!std::regex_search(sdp, match, rtpmap)) return sdp;
  const std::string payload_type = match[1].matched ? match[1].str() : std::string();
  const std::string line = "a=fmtp:" + payload_type + " " + kH265FormatParameters + "\r\n";
  const size_t match_end = static_cast<size_t>(match.position(0) + match.length(0));
  const size_t existing = sdp.find("a=fmtp:" + payload_type + " ");
  if (existing != std::string::npos) {
    const size_t line_feed = sdp.find('\n', existing);
    const size_t end = line_feed == std::string::npos ? sdp.size() : line_feed + 1;
    sdp.replace(existing, end - existing, line);
  } else {
    sdp.insert(match_end, line);
  }
  return sdp;
}

nlohmann::json BuildOfferMessage(const SessionDescription& description) {
  return {{"type", "offer"},
          {"offer", {{"type", description.type}, {"sdp", RewriteH265FormatLine(description.sdp)}}}};
}

nlohmann::json BuildCandidateMessage(const IceCandidate& candidate) {
  return {{"type", "candidate"},
          {"candidate",
           {{"candidate", candidate.candidate},
            {"sdpMid", candidate.sdp_mid},
            {"sdpMLineIndex", candidate.sdp_mline_index}}}};
}

std::optional<SessionDescription> ParseAnswerMessage(const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  const nlohmann::json answer = message.value("answer", nlohmann::json::object());
  if (!answer.is_object()) return std::nullopt;
  SessionDescription description;
  description.type = answer.value("type", std::string());
  description.sdp = answer.value("sdp", std::string());
  if (description.type.empty() || description.sdp.empty()) return std::nullopt;
  return description;
}

std::optional<IceCandidate> ParseCandidateMessage(const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  const nlohmann::json object = message.value("candidate", nlohmann::json::object());
  if (!object.is_object()) return std::nullopt;
  IceCandidate candidate;
  candidate.candidate = object.value("candidate", std::string());
  candidate.sdp_mid = object.value("sdpMid", std::string());
  candidate.sdp_mline_index = velmora::app::MemberInt32(object, "sdpMLineIndex", 0);
  if (candidate.candidate.empty()) return std::nullopt;
  return candidate;
}

}  // namespace vykrtc
