#pragma once
// The host's end of the host channel: one short connection per notice.

#include <string_view>

#include "app/host_channel/host_channel_messages.h"

namespace velmora::app {

// Connects to the shell's socket of that name, makes sure the listener runs
// as this user, writes the message's line and closes. False when the name is
// invalid, nothing listens or the line could not be written whole.
bool SendHostChannelMessage(std::string_view name, const HostChannelMessage& message);

// Whether a listener of this user accepts on that name (the shell is alive).
bool IsHostChannelListening(std::string_view name);

}  // namespace velmora::app
