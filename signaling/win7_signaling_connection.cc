#include "signaling/win7_signaling_connection.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "platform/unique_fd.h"
#include "signaling/mbedtls_transport.h"
#include "signaling/url_parts.h"
#include "signaling/websocket_frame.h"
#include "signaling/websocket_upgrade.h"

namespace velmora {
namespace {

constexpr char kClosedText[] = "signaling connection is already closed.";

void SendFrame(Transport& transport, std::uint8_t opcode, std::string_view payload) {
  std::random_device source;
  std::array<std::uint8_t, 4> mask{};
  for (std::uint8_t& byte : mask) {
    byte = static_cast<std::uint8_t>(source() & 0xFF);
  }
  transport.WriteAll(EncodeClientFrame(opcode, payload, mask));
}

class Win7SignalingConnection final : public SignalingConnection {
 public:
  Win7SignalingConnection(std::unique_ptr<Transport> transport, std::string subprotocol, std::string initial_input,
                          const SignalingConnectOptions& options)
      : max_message_bytes_(options.max_message_bytes),
        max_queued_bytes_(options.max_queued_bytes),
        transport_(std::move(transport)),
        reader_transport_(transport_.get()),
        subprotocol_(std::move(subprotocol)),
        pending_input_(std::move(initial_input)) {
    if (!wake_reader_) {
      throw std::runtime_error(FormatSocketError("eventfd", errno));
    }
    reader_ = std::thread([this] { ReaderLoop(); });
  }

  ~Win7SignalingConnection() override {
    try {
      Close();
    } catch (const std::exception&) {
      // A destructor has nobody to report to; Close already let go of everything.
    }
  }

  Win7SignalingConnection(const Win7SignalingConnection&) = delete;
  Win7SignalingConnection& operator=(const Win7SignalingConnection&) = delete;

  std::string_view NegotiatedSubprotocol() const override { return subprotocol_; }

  void SendText(std::string_view text) override {
    {
      std::lock_guard lock(mutex_);
      if (closed_) {
        throw std::runtime_error(kClosedText);
      }
    }
    std::lock_guard io_lock(io_mutex_);
    if (!transport_) {
      throw std::runtime_error(kClosedText);
    }
    SendFrame(*transport_, kOpcodeText, text);
  }

  std::optional<std::string> ReceiveText() override {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + kLiveReadTimeout;
    message_ready_.wait_until(lock, deadline, [this] { return !messages_.empty() || receive_error_ || closed_; });
    if (!messages_.empty()) {
      std::string message = std::move(messages_.front());
      messages_.pop_front();
      queued_bytes_ -= message.size();
      space_available_.notify_all();
      return message;
    }
    if (receive_error_) {
      std::string text = std::move(*receive_error_);
      receive_error_.reset();
      throw std::runtime_error(text);
    }
    if (closed_) {
      return std::nullopt;
    }
    throw std::runtime_error("Win7 WebSocket receive timed out");
  }

  void Close() override {
    // A stop and a cleanup may close at once; the second waits until the
    // first has joined the reader, which still uses the transport.
    std::lock_guard close_lock(close_mutex_);
    std::thread reader;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      reader = std::move(reader_);
    }
    message_ready_.notify_all();
    space_available_.notify_all();
    // Ends the reader's wait for input at once instead of after its 500 ms;
    // every stop, switch and restart of a device window closes a connection.
    const std::uint64_t one = 1;
    (void)!::write(wake_reader_.get(), &one, sizeof one);
    // The reader looks at the transport without a lock while it waits for
    // input, so the transport goes only after the reader has ended.
    if (reader.joinable()) {
      reader.join();
    }
    std::unique_ptr<Transport> transport;
    {
      std::lock_guard io_lock(io_mutex_);
      transport = std::move(transport_);
    }
    if (transport) {
      try {
        SendFrame(*transport, kOpcodeClose, {});
      } catch (const std::exception&) {
        // The peer may already be gone; closing goes on regardless.
      }
      transport->Close();
    }
  }

 private:
  enum class ReadOutcome { kData, kIdle, kStop };

  bool IsClosed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // Waits for input without any lock, so that senders and receivers never
  // queue behind a blocked read; then reads what is there under io_mutex_.
  ReadOutcome ReadMore() {
    if (IsClosed()) {
      return ReadOutcome::kStop;
    }
    if (!reader_transport_->WaitReadable(kLiveReadTimeout, wake_reader_.get())) {
      return IsClosed() ? ReadOutcome::kStop : ReadOutcome::kIdle;
    }
    std::string data;
    bool peer_closed = false;
    {
      std::lock_guard io_lock(io_mutex_);
      data = reader_transport_->ReadSome();
      peer_closed = data.empty() && reader_transport_->PeerClosed();
    }
    if (peer_closed) {
      // Without this the reader would poll a dead socket forever and the
      // caller would see nothing but time-outs.
      Fail("Win7 WebSocket connection was closed by the server without a close frame.");
      return ReadOutcome::kStop;
    }
    if (data.empty()) {
      return ReadOutcome::kIdle;
    }
    pending_input_ += data;
    return ReadOutcome::kData;
  }

  void ReaderLoop() {
    try {
      RunReader();
    } catch (const std::exception& error) {
      std::lock_guard lock(mutex_);
      FailLocked(error.what());
    }
  }

  void RunReader() {
    for (;;) {
      ServerFrame frame = ParseServerFrame(pending_input_);
      if (frame.status == ServerFrame::Status::kTooLarge) {
        Fail("Win7 WebSocket frame is too large.");
        return;
      }
      if (frame.status == ServerFrame::Status::kNeedMore) {
        // A partial frame stays in pending_input until the rest arrives,
        // however long the pause.
        if (ReadMore() == ReadOutcome::kStop) {
          return;
        }
        continue;
      }
      pending_input_.erase(0, frame.frame_size);
      if (!HandleFrame(std::move(frame))) {
        return;
      }
    }
  }

  // False when the reader is to end.
  bool HandleFrame(ServerFrame frame) {
    switch (frame.opcode) {
      case kOpcodePing: {
        if (!IsClosed()) {
          std::lock_guard io_lock(io_mutex_);
          SendFrame(*reader_transport_, kOpcodePong, frame.payload);
        }
        return true;
      }
      case kOpcodeClose: {
        {
          std::lock_guard lock(mutex_);
          closed_ = true;
        }
        message_ready_.notify_all();
        return false;
      }
      case kOpcodeText:
        assembling_ignored_ = false;
        return AppendText(frame);
      case kOpcodeContinuation:
        if (assembling_ignored_) {
          assembling_ignored_ = !frame.fin;
          return true;
        }
        return AppendText(frame);
      case kOpcodeBinary:
        // Binary data has no meaning on this channel and is skipped, with
        // its continuation frames.
        assembling_ignored_ = !frame.fin;
        return true;
      default:
        return true;
    }
  }

  bool AppendText(const ServerFrame& frame) {
    if (assembly_.size() + frame.payload.size() > max_message_bytes_) {
      Fail("Win7 WebSocket message is too large.");
      return false;
    }
    assembly_ += frame.payload;
    if (!frame.fin) {
      return true;
    }
    std::string message = std::move(assembly_);
    assembly_.clear();
    {
      std::unique_lock lock(mutex_);
      // Flow control: a reader that is not drained stops reading, and the
      // server's sends back up in TCP instead of in this process.
      space_available_.wait(lock, [&] {
        return closed_ || messages_.empty() || queued_bytes_ + message.size() <= max_queued_bytes_;
      });
      if (closed_) {
        return false;
      }
      queued_bytes_ += message.size();
      messages_.push_back(std::move(message));
    }
    message_ready_.notify_all();
    return true;
  }

  void Fail(const std::string& text) {
    {
      std::lock_guard lock(mutex_);
      FailLocked(text);
    }
  }

  void FailLocked(const std::string& text) {
    if (!closed_) {
      receive_error_ = text;
      closed_ = true;
    }
    message_ready_.notify_all();
    space_available_.notify_all();
  }

  const std::size_t max_message_bytes_;
  const std::size_t max_queued_bytes_;
  // Close makes it readable (and it stays so) to end the reader's wait.
  const platform::UniqueFd wake_reader_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

  std::mutex close_mutex_;  // held for the whole of Close
  // Every call into the transport holds io_mutex_; transport_ is reset only
  // by Close, after the reader has ended.
  std::mutex io_mutex_;
  std::unique_ptr<Transport> transport_;
  Transport* const reader_transport_;

  std::mutex mutex_;
  std::condition_variable message_ready_;
  std::condition_variable space_available_;
  // Guarded by mutex_.
  std::deque<std::string> messages_;
  std::size_t queued_bytes_ = 0;
  std::optional<std::string> receive_error_;
  bool closed_ = false;
  std::thread reader_;

  const std::string subprotocol_;
  // Reader thread only.
  std::string pending_input_;
  std::string assembly_;
  bool assembling_ignored_ = false;
};

}  // namespace

std::unique_ptr<SignalingConnection> MakeWin7SignalingConnection(std::unique_ptr<Transport> transport,
                                                                 std::string subprotocol,
                                                                 std::string initial_input,
                                                                 const SignalingConnectOptions& options) {
  return std::make_unique<Win7SignalingConnection>(std::move(transport), std::move(subprotocol),
                                                   std::move(initial_input), options);
}

std::unique_ptr<SignalingConnection> ConnectWin7Signaling(const std::string& url, const std::string& token,
                                                          const SignalingConnectOptions& options) {
  std::string http_url;
  bool secure = false;
  if (url.rfind("wss://", 0) == 0) {
    secure = true;
    http_url = "https://" + url.substr(6);
  } else if (url.rfind("ws://", 0) == 0) {
    http_url = "http://" + url.substr(5);
  } else {
    throw std::runtime_error("Unsupported signaling URL scheme: " + url);
  }
  const std::optional<UrlParts> parts = SplitHttpUrl(http_url);
  if (!parts) {
    throw std::runtime_error("Failed to parse signaling URL: " + url);
  }
  const std::string token_subprotocol = MakeTokenSubprotocol(token);
  const std::string key = MakeWebSocketKey();
  const std::string resolver_host = HostForResolver(parts->host);

  if (!secure) {
    const int socket = ConnectTcpSocket(resolver_host, parts->port, options.handshake_timeout);
    std::unique_ptr<Transport> transport = MakePlainTransport(socket);
    SetSocketTimeouts(socket, kLiveReadTimeout);
    UpgradeResult upgrade = PerformWebSocketUpgrade(*transport, parts->path_and_query, parts->host, parts->port,
                                                    key, token_subprotocol, "Win7", options.handshake_timeout);
    return MakeWin7SignalingConnection(std::move(transport), std::move(upgrade.subprotocol),
                                       std::move(upgrade.initial_input), options);
  }

  // Mbed TLS is the only TLS path here, so its failure, a certificate
  // failure above all, is final.
  try {
    std::unique_ptr<Transport> transport =
        ConnectMbedTlsTransport(resolver_host, parts->port, options.ca_bundle_path, options.handshake_timeout);
    UpgradeResult upgrade = PerformWebSocketUpgrade(*transport, parts->path_and_query, parts->host, parts->port,
                                                    key, token_subprotocol, "mbedTLS", options.handshake_timeout);
    return MakeWin7SignalingConnection(std::move(transport), std::move(upgrade.subprotocol),
                                       std::move(upgrade.initial_input), options);
  } catch (const std::system_error&) {
    throw;
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string("mbedTLS: ") + error.what());
  }
}

}  // namespace velmora
