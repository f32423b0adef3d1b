#include "tests/support/tls_probe_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

namespace velmora::testing {

struct TlsProbeServer::Context {
  SSL_CTX* ctx = nullptr;
  ~Context() { SSL_CTX_free(ctx); }
};

namespace {

std::string OpenSslErrors() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? "handshake failed" : text;
}

// Records what the client offered and agrees to nothing, so that the client
// goes on with its own default.
int RecordAlpn(SSL*, const unsigned char**, unsigned char*, const unsigned char* in, unsigned int length,
               void* user) {
  auto* offered = static_cast<std::vector<std::string>*>(user);
  for (unsigned int pos = 0; pos < length;) {
    const unsigned int size = in[pos];
    offered->emplace_back(reinterpret_cast<const char*>(in + pos + 1), size);
    pos += size + 1;
  }
  return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

TlsProbeServer::TlsProbeServer(Options options) : context_(std::make_unique<Context>()) {
  context_->ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX* ctx = context_->ctx;
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, options.cert_path.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, options.key_path.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("TLS probe server: " + OpenSslErrors());
  }
  if (options.min_version != 0 && options.min_version < TLS1_2_VERSION) {
    // OpenSSL refuses the old versions at its default security level.
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  }
  if (options.min_version != 0) SSL_CTX_set_min_proto_version(ctx, options.min_version);
  if (options.max_version != 0) SSL_CTX_set_max_proto_version(ctx, options.max_version);

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("TLS probe server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  reply_ = std::move(options.reply);
  thread_ = std::thread([this] { Serve(); });
}

TlsProbeServer::~TlsProbeServer() {
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void TlsProbeServer::Serve() {
  for (;;) {
    pollfd wanted[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(wanted, 2, -1) < 0) continue;
    if (wanted[1].revents != 0) return;
    const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    ServeOne(socket);
    ::close(socket);
  }
}

void TlsProbeServer::ServeOne(int socket) {
  // A client that stalls must not stall the test.
  timeval limit{5, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::vector<std::string> offered;
  SSL_CTX_set_alpn_select_cb(context_->ctx, RecordAlpn, &offered);
  SSL* ssl = SSL_new(context_->ctx);
  SSL_set_fd(ssl, socket);
  ERR_clear_error();
  std::string failure;
  std::string head;
  if (SSL_accept(ssl) != 1) {
    failure = OpenSslErrors();
  } else {
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const int read = SSL_read(ssl, buffer, sizeof buffer);
      if (read <= 0) break;
      head.append(buffer, static_cast<std::size_t>(read));
    }
    if (const std::size_t end = head.find("\r\n\r\n"); end != std::string::npos) head.resize(end + 4);
    SSL_write(ssl, reply_.data(), static_cast<int>(reply_.size()));
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  std::lock_guard lock(mutex_);
  offered_alpn_ = std::move(offered);
  request_head_ = std::move(head);
  handshake_failure_ = std::move(failure);
  ++connections_;
}

std::vector<std::string> TlsProbeServer::OfferedAlpn() const {
  std::lock_guard lock(mutex_);
  return offered_alpn_;
}

std::string TlsProbeServer::RequestHead() const {
  std::lock_guard lock(mutex_);
  return request_head_;
}

std::string TlsProbeServer::HandshakeFailure() const {
  std::lock_guard lock(mutex_);
  return handshake_failure_;
}

int TlsProbeServer::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

}  // namespace velmora::testing
