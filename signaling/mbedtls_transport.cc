#include "signaling/mbedtls_transport.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace velmora {
namespace {

// Exactly 25 bytes, as the random generator's personalisation.
constexpr char kPersonalisation[] = "velmora-signaling-tls-rng";
static_assert(sizeof kPersonalisation - 1 == 25);

[[noreturn]] void ThrowMbedTlsError(const std::string& name, int code) {
  throw std::runtime_error(FormatMbedTlsError(name, code));
}

// Our own socket callbacks: sends must never raise SIGPIPE, and an orderly
// end of stream must stay distinguishable from a time-out.
int SendCallback(void* context, const unsigned char* data, size_t length) {
  const int socket = *static_cast<int*>(context);
  const ssize_t sent = ::send(socket, data, length, MSG_NOSIGNAL);
  if (sent >= 0) {
    return static_cast<int>(sent);
  }
  if (errno == EINTR) {
    return MBEDTLS_ERR_SSL_WANT_WRITE;
  }
  if (errno == EPIPE || errno == ECONNRESET) {
    return MBEDTLS_ERR_NET_CONN_RESET;
  }
  return MBEDTLS_ERR_NET_SEND_FAILED;
}

int ReceiveCallback(void* context, unsigned char* data, size_t length) {
  const int socket = *static_cast<int*>(context);
  const ssize_t received = ::recv(socket, data, length, 0);
  if (received >= 0) {
    return static_cast<int>(received);
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    return MBEDTLS_ERR_SSL_WANT_READ;
  }
  if (errno == ECONNRESET) {
    return MBEDTLS_ERR_NET_CONN_RESET;
  }
  return MBEDTLS_ERR_NET_RECV_FAILED;
}

int ReceiveTimeoutCallback(void* context, unsigned char* data, size_t length, uint32_t timeout_ms) {
  const int socket = *static_cast<int*>(context);
  pollfd wanted{socket, POLLIN, 0};
  const int ready = ::poll(&wanted, 1, timeout_ms == 0 ? -1 : static_cast<int>(timeout_ms));
  if (ready == 0) {
    return MBEDTLS_ERR_SSL_TIMEOUT;
  }
  if (ready < 0) {
    return errno == EINTR ? MBEDTLS_ERR_SSL_WANT_READ : MBEDTLS_ERR_NET_RECV_FAILED;
  }
  return ReceiveCallback(context, data, length);
}

class MbedTlsTransport final : public Transport {
 public:
  explicit MbedTlsTransport(std::string host) : host_(std::move(host)) {
    mbedtls_ssl_init(&ssl_);
    mbedtls_ssl_config_init(&config_);
    mbedtls_ctr_drbg_init(&drbg_);
    mbedtls_entropy_init(&entropy_);
    mbedtls_x509_crt_init(&trusted_);
  }

  ~MbedTlsTransport() override {
    Close();
    mbedtls_x509_crt_free(&trusted_);
    mbedtls_ssl_config_free(&config_);
    mbedtls_ssl_free(&ssl_);
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropy_);
    if (socket_ >= 0) {
      ::close(socket_);
    }
  }

  MbedTlsTransport(const MbedTlsTransport&) = delete;
  MbedTlsTransport& operator=(const MbedTlsTransport&) = delete;

  void Connect(std::uint16_t port, const std::string& ca_bundle_path, std::chrono::milliseconds timeout) {
    int result = mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_,
                                       reinterpret_cast<const unsigned char*>(kPersonalisation),
                                       sizeof kPersonalisation - 1);
    if (result != 0) {
      ThrowMbedTlsError("mbedtls_ctr_drbg_seed", result);
    }
    // Certificates that fail to parse are skipped; an empty chain is fatal.
    (void)mbedtls_x509_crt_parse_file(&trusted_, ca_bundle_path.c_str());
    if (trusted_.version == 0) {
      throw std::runtime_error("No CA certificates were loaded from " + ca_bundle_path + ".");
    }
    result = mbedtls_ssl_config_defaults(&config_, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                         MBEDTLS_SSL_PRESET_DEFAULT);
    if (result != 0) {
      ThrowMbedTlsError("mbedtls_ssl_config_defaults", result);
    }
    // The library still offers TLS 1.0 and 1.1 by default.
    mbedtls_ssl_conf_min_version(&config_, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    mbedtls_ssl_conf_authmode(&config_, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_ca_chain(&config_, &trusted_, nullptr);
    mbedtls_ssl_conf_rng(&config_, mbedtls_ctr_drbg_random, &drbg_);
    mbedtls_ssl_conf_read_timeout(&config_, static_cast<uint32_t>(kLiveReadTimeout.count()));
    if ((result = mbedtls_ssl_setup(&ssl_, &config_)) != 0) {
      ThrowMbedTlsError("mbedtls_ssl_setup", result);
    }
    if ((result = mbedtls_ssl_set_hostname(&ssl_, host_.c_str())) != 0) {
      ThrowMbedTlsError("mbedtls_ssl_set_hostname", result);
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    socket_ = ConnectTcpSocket(host_, port, timeout);
    mbedtls_ssl_set_bio(&ssl_, &socket_, SendCallback, ReceiveCallback, ReceiveTimeoutCallback);

    // A server that accepts the connection and never answers must not hold
    // the caller forever.
    for (;;) {
      result = mbedtls_ssl_handshake(&ssl_);
      if (result == 0) {
        break;
      }
      if (result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE ||
          result == MBEDTLS_ERR_SSL_TIMEOUT) {
        if (std::chrono::steady_clock::now() >= deadline) {
          throw std::runtime_error("mbedtls_ssl_handshake did not finish within " +
                                   std::to_string(timeout.count()) + " ms");
        }
        continue;
      }
      if (result == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) {
        ThrowVerifyFailure();
      }
      if (result == MBEDTLS_ERR_SSL_BAD_HS_PROTOCOL_VERSION) {
        throw std::runtime_error(FormatMbedTlsError("mbedtls_ssl_handshake", result) +
                                 " (the server offers no TLS 1.2 or newer)");
      }
      ThrowMbedTlsError("mbedtls_ssl_handshake", result);
    }
    if (mbedtls_ssl_get_verify_result(&ssl_) != 0) {
      ThrowVerifyFailure();
    }
  }

  void WriteAll(std::string_view bytes) override {
    while (!bytes.empty()) {
      const int written =
          mbedtls_ssl_write(&ssl_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
      if (written == MBEDTLS_ERR_SSL_WANT_READ || written == MBEDTLS_ERR_SSL_WANT_WRITE) {
        continue;
      }
      if (written <= 0) {
        ThrowMbedTlsError("mbedtls_ssl_write", written);
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  std::string ReadSome() override {
    if (peer_closed_) {
      return {};
    }
    unsigned char buffer[kTransportReadSize];
    const int read = mbedtls_ssl_read(&ssl_, buffer, sizeof buffer);
    if (read > 0) {
      return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(read));
    }
    if (read == 0 || read == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || read == MBEDTLS_ERR_SSL_CONN_EOF) {
      peer_closed_ = true;
      return {};
    }
    if (read == MBEDTLS_ERR_SSL_WANT_READ || read == MBEDTLS_ERR_SSL_WANT_WRITE ||
        read == MBEDTLS_ERR_SSL_TIMEOUT) {
      return {};
    }
    ThrowMbedTlsError("mbedtls_ssl_read", read);
  }

  bool WaitReadable(std::chrono::milliseconds timeout, int wake_fd) override {
    return peer_closed_ || mbedtls_ssl_get_bytes_avail(&ssl_) > 0 || WaitSocketReadable(socket_, wake_fd, timeout);
  }

  bool PeerClosed() const override { return peer_closed_; }

  void Close() override {
    if (!closed_ && socket_ >= 0) {
      closed_ = true;
      (void)mbedtls_ssl_close_notify(&ssl_);
    }
  }

 private:
  [[noreturn]] void ThrowVerifyFailure() {
    char description[512] = {};
    mbedtls_x509_crt_verify_info(description, sizeof description, "", mbedtls_ssl_get_verify_result(&ssl_));
    std::string text(description);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
      text.pop_back();
    }
    throw std::runtime_error("mbedtls certificate verify failed: " + text);
  }

  std::string host_;
  // The SSL context refers to the configuration, which refers to the chain
  // and the random generator; the destructor frees them after the context.
  mbedtls_ssl_context ssl_;
  mbedtls_ssl_config config_;
  mbedtls_ctr_drbg_context drbg_;
  mbedtls_entropy_context entropy_;
  mbedtls_x509_crt trusted_;
  int socket_ = -1;
  bool closed_ = false;
  bool peer_closed_ = false;
};

}  // namespace

std::string FormatMbedTlsError(const std::string& name, int code) {
  char text[256] = {};
  mbedtls_strerror(code, text, sizeof text);
  return name + " failed with mbedTLS error " + std::to_string(code) + " (" + text + ")";
}

std::unique_ptr<Transport> ConnectMbedTlsTransport(const std::string& host, std::uint16_t port,
                                                   const std::string& ca_bundle_path,
                                                   std::chrono::milliseconds handshake_timeout) {
  auto transport = std::make_unique<MbedTlsTransport>(host);
  transport->Connect(port, ca_bundle_path, handshake_timeout);
  return transport;
}

}  // namespace velmora
