#include "vykrtc/h265_remote_format.h"

#include <absl/strings/match.h>
#include <pc/session_description.h>

namespace vykrtc::internal {

H265OutOfBandParameters ReadH265OutOfBandParameters(const webrtc::SessionDescriptionInterface& description) {
  const cricket::SessionDescription* parsed = description.description();
  if (parsed == nullptr) return {};
  for (const cricket::ContentInfo& content : parsed->contents()) {
    const cricket::MediaContentDescription* media = content.media_description();
    const cricket::VideoContentDescription* video = media != nullptr ? media->as_video() : nullptr;
    if (video == nullptr) continue;
    for (const cricket::VideoCodec& codec : video->codecs()) {
      if (absl::EqualsIgnoreCase(codec.name, "H265")) return ParseH265OutOfBandParameters(codec.params);
    }
  }
  return {};
}

}  // namespace vykrtc::internal
