#pragma once
// The signaling client's own RFC 6455 implementation (upgrade, framing,
// reader thread) over a plain or TLS transport. It carries the name of the
// systems it was first written for; on Linux it is the only connection.

#include <memory>
#include <string>

#include "signaling/signaling_connection.h"
#include "signaling/transport.h"

namespace velmora {

std::unique_ptr<SignalingConnection> ConnectWin7Signaling(const std::string& url, const std::string& token,
                                                          const SignalingConnectOptions& options);

// Wraps an already upgraded transport; `initial_input` holds bytes that
// arrived behind the upgrade reply.
std::unique_ptr<SignalingConnection> MakeWin7SignalingConnection(std::unique_ptr<Transport> transport,
                                                                 std::string subprotocol,
                                                                 std::string initial_input,
                                                                 const SignalingConnectOptions& options);

}  // namespace velmora
