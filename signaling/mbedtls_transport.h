#pragma once
// TLS for wss signaling URLs: Mbed TLS over a TCP socket, trusting the
// certificates of a CA bundle file. TLS 1.2 at least; the peer's certificate
// and host name are always verified; a certificate failure is final.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "signaling/transport.h"

namespace velmora {

inline constexpr char kSystemCaBundlePath[] = "/etc/ssl/certs/ca-certificates.crt";

// "<name> failed with mbedTLS error <code> (<text>)"
std::string FormatMbedTlsError(const std::string& name, int code);

// `host` is a name or an address without IPv6 brackets. Connects, completes the handshake within `handshake_timeout` and verifies
// the server, or throws std::runtime_error.
std::unique_ptr<Transport> ConnectMbedTlsTransport(const std::string& host, std::uint16_t port,
                                                   const std::string& ca_bundle_path,
                                                   std::chrono::milliseconds handshake_timeout);

}  // namespace velmora
