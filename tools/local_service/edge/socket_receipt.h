#pragma once
// What the client has sent on a TCP socket of the edge, as its kernel counts
// it.

#include <optional>

#include "tools/local_service/edge/edge_session_handler.h"

namespace velmora::local_service {

// For a client on this host (loopback), the client's own socket tells: what
// the client has written to it and whether it has closed it, at once, even
// while its bytes are still on their way. Otherwise this socket's received
// bytes and whether the client's end came. Empty when neither can be read.
std::optional<EdgeReceipt> ReadSocketReceipt(int socket);

}  // namespace velmora::local_service
