#pragma once
// The keyboard's decisions (key_mapping.h) carried out: keys and texts sent
// to the primary device and mirrored to the group, clipboard shortcuts run.
// User-interface thread only.

#include <string>

#include "app/stream_window_host/key_mapping.h"

namespace velmora::app::stream_window_host {

struct AppState;

// True when the event was ours.
bool HandleKeyEvent(AppState& state, const KeyEventFacts& event);
// Focus lost, window closing or stream going: "up" for every held key.
void ReleaseHeldKeys(AppState& state);
// A string an input method committed: one text, mirrored like typed text.
void SendCommittedText(AppState& state, const std::string& text);
// The side bar's device keys: "down", then "up" once the "down" went out;
// to the primary device only.
void SendKeyTap(AppState& state, const char* code);

}  // namespace velmora::app::stream_window_host
