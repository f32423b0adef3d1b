#include "tools/local_service/peer/stream_profiles.h"

#include <cstdlib>

namespace velmora::local_service {

WebRtcPeerOptions DefaultThumbnailProfile() {
  WebRtcPeerOptions profile;
  profile.width = 180;
  profile.height = 320;
  profile.fps = 15;
  profile.bitrate_kbps = 300;
  profile.key_int_max = 30;
  profile.single_thread_encoder = true;
  return profile;
}

WebRtcPeerOptions ThumbnailPeerOptions(const WebRtcPeerOptions& profile, const EdgeSessionInfo& info) {
  WebRtcPeerOptions options = profile;
  options.background_argb = DeviceBackgroundArgb(std::strtoll(info.device_id.c_str(), nullptr, 10));
  return options;
}

EdgeSessionHandlerFactory MakeRoutedPeerFactory(WebRtcPeerOptions thumbnail_profile,
                                                EdgeSessionHandlerFactory device_windows) {
  return [thumbnail_profile, device_windows](const EdgeSessionInfo& info,
                                             EdgeSendText send) -> std::unique_ptr<EdgeSessionHandler> {
    if (info.route == kThumbnailSessionRoute) {
      return WebRtcPeer::Create(std::move(send), ThumbnailPeerOptions(thumbnail_profile, info));
    }
    return device_windows ? device_windows(info, std::move(send)) : nullptr;
  };
}

}  // namespace velmora::local_service
