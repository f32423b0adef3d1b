#pragma once
// What the WebRTC peer streams for a dashboard thumbnail ("/sessions/h265"):
// a small, cheap picture in the thumbnail profile, whose background has a
// colour of its own per device, so that a screenshot tells the cards apart.
// Device windows ("/app-webrtc-h265") keep their own peers.

#include <cstdint>

#include "tools/local_service/edge/edge_session_handler.h"
#include "tools/local_service/peer/device_colour.h"
#include "tools/local_service/peer/webrtc_peer.h"

namespace velmora::local_service {

inline constexpr char kThumbnailSessionRoute[] = "/sessions/h265";

// 180x320 at 15 fps, 300 kbit/s, one encoder thread.
WebRtcPeerOptions DefaultThumbnailProfile();

// The thumbnail profile in the colour of the session's device.
WebRtcPeerOptions ThumbnailPeerOptions(const WebRtcPeerOptions& profile, const EdgeSessionInfo& info);

// Thumbnail sessions get a peer of the thumbnail profile; every other
// session goes to `device_windows`.
EdgeSessionHandlerFactory MakeRoutedPeerFactory(WebRtcPeerOptions thumbnail_profile,
                                                EdgeSessionHandlerFactory device_windows);

}  // namespace velmora::local_service
