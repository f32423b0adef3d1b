#pragma once
// A bare TLS server on 127.0.0.1 for tests that must see a client's side of
// the handshake: which protocol versions it accepts and which application
// protocols (ALPN) it offers, and the exact bytes of its request head. It
// answers every request with one fixed reply and closes.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

class TlsProbeServer {
 public:
  struct Options {
    std::string cert_path;
    std::string key_path;
    // OpenSSL version numbers, e.g. TLS1_1_VERSION; 0 leaves the default.
    int min_version = 0;
    int max_version = 0;
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  };

  // Throws std::runtime_error when it cannot listen.
  explicit TlsProbeServer(Options options);
  ~TlsProbeServer();
  TlsProbeServer(const TlsProbeServer&) = delete;
  TlsProbeServer& operator=(const TlsProbeServer&) = delete;

  int port() const { return port_; }

  // Of the most recent connection: the ALPN names the client offered (in
  // its order), the request head up to and with the blank line, and the
  // reason its handshake failed (empty when it succeeded).
  std::vector<std::string> OfferedAlpn() const;
  std::string RequestHead() const;
  std::string HandshakeFailure() const;
  int Connections() const;

 private:
  struct Context;
  void Serve();
  void ServeOne(int socket);

  std::unique_ptr<Context> context_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::string reply_;
  mutable std::mutex mutex_;
  std::vector<std::string> offered_alpn_;
  std::string request_head_;
  std::string handshake_failure_;
  int connections_ = 0;
  std::thread thread_;
};

}  // namespace velmora::testing
