#pragma once
// The left mouse button as one touch pointer on the device: press sends
// "down", moving with the button held "move", releasing "up". A point is
// sent as fractions of the picture as it is drawn on screen, with the
// picture's size after rotation beside it. Every touch the primary device
// accepted is mirrored to the group, and every "up" whether or not the
// primary took it. User-interface thread only.

#include <optional>

#include "app/presenters/video_geometry.h"

namespace velmora::app::stream_window_host {

struct AppState;

// Points are in the video area's device pixels.
void HandleVideoMouseDown(AppState& state, int x, int y);
void HandleVideoMouseMove(AppState& state, int x, int y);
void HandleVideoMouseUp(AppState& state, int x, int y);
// The pointer was taken away (focus or grab lost).
void HandleVideoCaptureChanged(AppState& state);
// Ends a touch in progress with "up" at the last point sent; not gated by a
// stopping host, so the device never keeps a finger down.
void ReleaseTouchPointer(AppState& state);

// The picture on screen, stretched over `client` (the video area, device
// pixels) below the title bar's band.
std::optional<presenters::VideoPointMapping> MapClientPointToVideo(AppState& state, const presenters::PixelRect& client,
                                                                   int x, int y, bool clamp);

}  // namespace velmora::app::stream_window_host
