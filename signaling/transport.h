#pragma once
// The byte stream under the signaling WebSocket: a TCP socket (ws) or a TLS
// connection over one (wss). Not thread-safe; the connection serialises it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

class Transport {
 public:
  virtual ~Transport() = default;
  // Returns once every byte is handed to the system; throws otherwise.
  virtual void WriteAll(std::string_view bytes) = 0;
  // Up to 4,096 bytes now available; empty when the read timed out or the
  // peer closed (PeerClosed tells the two apart). Throws on other errors.
  virtual std::string ReadSome() = 0;
  // Waits at most `timeout` until ReadSome has something to return (data,
  // the end of the stream or an error); false when it timed out or when
  // `wake_fd` (a descriptor another thread makes readable to end the wait
  // early; -1 for none) became readable first. Needs no lock: it only looks.
  virtual bool WaitReadable(std::chrono::milliseconds timeout, int wake_fd) = 0;
  // True once the peer ended the stream; never cleared.
  virtual bool PeerClosed() const = 0;
  // Idempotent.
  virtual void Close() = 0;
};

inline constexpr std::size_t kTransportReadSize = 4096;
inline constexpr std::size_t kSocketSendPiece = 16384;
inline constexpr std::chrono::milliseconds kConnectTimeout{10000};
inline constexpr std::chrono::milliseconds kLiveReadTimeout{500};

// "<name> failed with socket error <errno>"
std::string FormatSocketError(const std::string& name, int error_number);

// A TCP connection to the first address of `host` that accepts, each
// attempt bounded by `timeout`. Returns the connected descriptor, owned by
// the caller (close-on-exec).
int ConnectTcpSocket(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

// SO_RCVTIMEO and SO_SNDTIMEO; results are ignored.
void SetSocketTimeouts(int socket, std::chrono::milliseconds timeout);

// Sends in pieces of at most 16,384 bytes, never raising SIGPIPE.
void SendAll(int socket, std::string_view bytes);

// poll() for input on a socket and on `wake_fd` (-1 for none); true when the
// socket is readable or in error, false on the time-out or a wake-up.
bool WaitSocketReadable(int socket, int wake_fd, std::chrono::milliseconds timeout);

// Takes ownership of a connected socket.
std::unique_ptr<Transport> MakePlainTransport(int socket);

}  // namespace velmora
