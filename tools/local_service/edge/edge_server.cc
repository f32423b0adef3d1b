/*
 * Runs an HTTP and WebSocket endpoint, plain or over TLS, on one background thread. Each accepted
 * socket gets a connection object that reads the request head itself and then answers with ICE
 * JSON, an error, or an upgrade. In normal mode Beast takes over the upgraded socket and a session
 * handler exchanges texts with the client; in the test modes a script of raw bytes is played while
 * the client's frames are recorded. Callers on other threads reach the recorded data through a
 * mutex, and handlers send through a gate that is shut when the session ends.
 */
#include "tools/local_service/edge/edge_server.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "tools/local_service/edge/edge_wire.h"
#include "tools/local_service/edge/scripted_edge_handler.h"
#include "tools/local_service/edge/socket_receipt.h"

namespace velmora::local_service {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

constexpr char kSignalingSubprotocol[] = "edge-webrtc-v1";
constexpr char kTokenSubprotocolPrefix[] = "velmora-token.";
// A head that reaches this size without its blank line fails the read, and the connection is
// dropped without a reply.
constexpr std::size_t kMaxRequestHead = 64 * 1024;

// Lets EdgeSendText outlive its socket and the server: once closed, sends
// do nothing.
struct SendGate {
  // Held while deliver runs, so once Shut has returned no send is still in progress. That is cheap
  // because deliver only posts.
  std::mutex mutex;
  bool open = true;
  std::function<void(std::string)> deliver;  // posts to the server thread

  void Send(std::string text) {
    std::lock_guard lock(mutex);
    if (open) {
      deliver(std::move(text));
    }
  }
  void Shut() {
    std::lock_guard lock(mutex);
    open = false;
    // Also releases the captured executor, which belongs to the io_context that Stop destroys.
    deliver = nullptr;
  }
};

}  // namespace

// State shared by the server and its connections.
struct EdgeShared {
  // Written once in Start before the server thread exists and only read afterwards, hence no lock.
  EdgeServerOptions options;
  // Set from a caller's thread and read by each connection as it starts.
  std::atomic<EdgeTestMode> mode{EdgeTestMode::kNormal};

  // Guards the recorded requests and frames, the gate list and the session count.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::string> upgrade_requests;
  std::vector<ObservedFrame> client_frames;
  std::vector<std::weak_ptr<SendGate>> gates;
  int open_sessions = 0;

  // An empty token is refused before token_check is asked. With no token_check, any other token is
  // accepted and passed on in the session info.
  std::optional<EdgeSessionInfo> CheckToken(const std::string& token) const {
    if (token.empty()) {
      return std::nullopt;
    }
    if (options.token_check) {
      return options.token_check(token);
    }
    return EdgeSessionInfo{token, {}};
  }

  void RecordUpgrade(std::string head) {
    std::lock_guard lock(mutex);
    upgrade_requests.push_back(std::move(head));
  }
  void RecordFrame(ObservedFrame frame) {
    {
      std::lock_guard lock(mutex);
      client_frames.push_back(std::move(frame));
    }
    // Notified after the lock is released, so a woken waiter doesn't immediately block on the
    // mutex.
    changed.notify_all();
  }
  void AddSession(const std::shared_ptr<SendGate>& gate) {
    std::lock_guard lock(mutex);
    gates.push_back(gate);
    ++open_sessions;
  }
  void RemoveSession() {
    std::lock_guard lock(mutex);
    --open_sessions;
  }
  // The list is swapped out first so that the shared mutex is not held while each gate takes its
  // own.
  void ShutAllGates() {
    std::vector<std::weak_ptr<SendGate>> all;
    {
      std::lock_guard lock(mutex);
      all.swap(gates);
    }
    for (auto& weak : all) {
      if (auto gate = weak.lock()) {
        gate->Shut();
      }
    }
  }
};

namespace {

std::string Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  const std::size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// The token offered in "velmora-token." form, when "edge-webrtc-v1" is offered too.
std::optional<std::string> OfferedToken(std::string_view header) {
  // Order in the list doesn't matter, and the last token wins: "velmora-token.abc, edge-webrtc-v1"
  // gives "abc", while the token alone gives nothing.
  bool signaling = false;
  std::optional<std::string> token;
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    const std::string item = Trim(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    if (item == kSignalingSubprotocol) {
      signaling = true;
    } else if (item.rfind(kTokenSubprotocolPrefix, 0) == 0) {
      // sizeof counts the terminating zero, so 15 - 1 = 14 characters are skipped. A bare prefix
      // yields an empty token, which CheckToken refuses.
      token = item.substr(sizeof kTokenSubprotocolPrefix - 1);
    }
  }
  if (!signaling) {
    return std::nullopt;
  }
  return token;
}

std::string PlainReply(int status, const std::string& reason, const std::string& content_type,
                       const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string ErrorReply(int status, const std::string& reason, const std::string& text) {
  return PlainReply(status, reason, "application/json", nlohmann::json{{"error", text}}.dump());
}

// One accepted socket, from first byte to close. Nothing else owns the object: each pending
// operation holds a shared pointer to it, and when the last one finishes the object is destroyed
// and the socket closes. Its asynchronous steps run on the single server thread, so its members
// need no lock.
template <class NextLayer>
class EdgeConnection : public std::enable_shared_from_this<EdgeConnection<NextLayer>> {
  static constexpr bool kTls = !std::is_same_v<NextLayer, beast::tcp_stream>;

 public:
  template <class... Args>
  EdgeConnection(std::shared_ptr<EdgeShared> shared, Args&&... args)
      : shared_(std::move(shared)), ws_(std::forward<Args>(args)...), timer_(ws_.get_executor()) {}

  // Covers connections that end without a read error, such as those destroyed together with the
  // io_context.
  ~EdgeConnection() { EndSession(); }

  // Separate from the constructor because shared_from_this() needs an owning shared_ptr first. The
  // mode is copied once, so a later SetTestMode doesn't affect this connection.
  void Start() {
    mode_ = shared_->mode.load();
    if (mode_ == EdgeTestMode::kSilentTls) {
      HoldSilently();
      return;
    }
    if constexpr (kTls) {
      ws_.next_layer().async_handshake(ssl::stream_base::server,
                                       [self = this->shared_from_this()](beast::error_code ec) {
                                         if (!ec) self->ReadHead();
                                       });
    } else {
      ReadHead();
    }
  }

 private:
  auto& Socket() { return beast::get_lowest_layer(ws_).socket(); }

  // Keeps a read pending and discards what arrives. That pending read is what keeps the connection
  // open, and it ends when the client goes away.
  void HoldSilently() {
    Socket().async_read_some(net::buffer(read_buffer_), [self = this->shared_from_this()](beast::error_code ec,
                                                                                          std::size_t) {
      if (!ec) self->HoldSilently();
    });
  }

  void ReadHead() {
    // The read may take in more than the head. length ends just after the blank line, and OnHead
    // leaves the remainder in raw_in_ for ReadRawFrames.
    net::async_read_until(ws_.next_layer(), net::dynamic_buffer(raw_in_, kMaxRequestHead), "\r\n\r\n",
                          [self = this->shared_from_this()](beast::error_code ec, std::size_t length) {
                            if (!ec) self->OnHead(length);
                          });
  }

  void OnHead(std::size_t length) {
    head_bytes_ = length;
    const std::string head = raw_in_.substr(0, length);
    raw_in_.erase(0, length);
    http::request_parser<http::empty_body> parser;
    parser.eager(true);
    beast::error_code ec;
    parser.put(net::buffer(head), ec);
    if (ec || !parser.is_header_done()) {
      WriteAndClose(ErrorReply(400, "Bad Request", "malformed request"));
      return;
    }
    request_ = parser.release();
    // "/ice?turn=1" splits into path "/ice" and query "turn=1".
    const std::string target(request_.target());
    const std::string path = target.substr(0, target.find('?'));
    const std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
    if (path == "/ice") {
      ServeIce(query);
    } else if (path == "/ws-h265") {
      // Recorded before any check, so upgrades that are refused below show up in UpgradeRequests
      // too.
      shared_->RecordUpgrade(head);
      ServeUpgrade();
    } else {
      WriteAndClose(ErrorReply(404, "Not Found", "no such path"));
    }
  }

  void ServeIce(const std::string& query) {
    const std::string authorization(request_[http::field::authorization]);
    constexpr std::string_view kBearer = "Bearer ";
    // A missing header reads as an empty string and fails the prefix test, so substr runs only
    // when the prefix is there.
    if (request_.method() != http::verb::get || authorization.rfind(kBearer, 0) != 0 ||
        !shared_->CheckToken(authorization.substr(kBearer.size()))) {
      WriteAndClose(ErrorReply(401, "Unauthorized", "invalid session token"));
      return;
    }
    // The added ampersands make the parameter match only as a whole: "a=2&turn=1" matches,
    // "turn=10" and "return=1" don't.
    const bool turn = ("&" + query + "&").find("&turn=1&") != std::string::npos;
    const nlohmann::json& reply = turn ? shared_->options.turn_ice_reply : shared_->options.direct_ice_reply;
    WriteAndClose(PlainReply(200, "OK", "application/json", reply.dump()));
  }

  void ServeUpgrade() {
    if (!websocket::is_upgrade(request_)) {
      WriteAndClose(ErrorReply(400, "Bad Request", "WebSocket upgrade expected"));
      return;
    }
    const std::optional<std::string> token = OfferedToken(std::string(request_[http::field::sec_websocket_protocol]));
    const std::optional<EdgeSessionInfo> info = token ? shared_->CheckToken(*token) : std::nullopt;
    if (!info) {
      WriteAndClose(ErrorReply(403, "Forbidden", "subprotocols or session token not accepted"));
      return;
    }
    if (mode_ == EdgeTestMode::kNormal) {
      AcceptWebSocket(*info);
      return;
    }
    if (mode_ == EdgeTestMode::kNoUpgradeReply) {
      HoldSilently();
      return;
    }
    const std::string key(request_[http::field::sec_websocket_key]);
    const std::string reply = SwitchingProtocolsReply(
        key, mode_ == EdgeTestMode::kNoSubprotocolInReply ? std::string{} : std::string(kSignalingSubprotocol));
    // The script must be in place before RunStep indexes it. Reading starts first so that client
    // frames are recorded while the script plays.
    script_ = ScriptForMode(mode_, reply);
    ReadRawFrames();
    RunStep(0);
  }

  // Normal mode: Beast speaks the protocol, the handler the messages.
  void AcceptWebSocket(const EdgeSessionInfo& info) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // Beast doesn't choose a subprotocol itself, and a browser that offered some fails the
    // connection if the reply names none.
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::sec_websocket_protocol, kSignalingSubprotocol); }));
    // Sends each text as a single frame instead of splitting long ones.
    ws_.auto_fragment(false);
    ws_.read_message_max(64u * 1024u * 1024u);
    // Tests look for the client's close frame, which Beast handles itself.
    ws_.control_callback([shared = shared_](websocket::frame_type kind, beast::string_view reason) {
      if (kind == websocket::frame_type::close) shared->RecordFrame(ObservedFrame{0x8, std::string(reason)});
    });
    ws_.async_accept(request_, [self = this->shared_from_this(), info](beast::error_code ec) {
      if (!ec) self->OnAccepted(info);
    });
  }

  void OnAccepted(const EdgeSessionInfo& info) {
    // The gate exists before the handler because the factory may already send. Posting matters
    // here: such a text reaches QueueText only after handler_ is set, whereas a direct call would
    // find it null and drop the text.
    gate_ = std::make_shared<SendGate>();
    // The connection owns the gate and the handler, so strong references in their callbacks would
    // form a cycle and the connection would never be freed.
    std::weak_ptr<EdgeConnection> weak = this->shared_from_this();
    auto executor = ws_.get_executor();
    gate_->deliver = [weak, executor](std::string text) {
      net::post(executor, [weak, text = std::move(text)]() mutable {
        if (auto self = weak.lock()) self->QueueText(std::move(text));
      });
    };
    shared_->AddSession(gate_);
    EdgeSendText send = [gate = gate_](std::string text) { gate->Send(std::move(text)); };
    EdgeSessionInfo handler_info = info;
    handler_info.close = [weak, executor] {
      net::post(executor, [weak] {
        if (auto self = weak.lock()) self->CloseByHandler();
      });
    };
    // Only for plain sockets: over TLS, head_bytes_ counts decrypted bytes and not what the socket
    // carried.
    if constexpr (!kTls) {
      handler_info.upgrade_bytes = head_bytes_;
      handler_info.receipt = [weak]() -> std::optional<EdgeReceipt> {
        const auto self = weak.lock();
        return self ? ReadSocketReceipt(self->Socket().native_handle()) : std::nullopt;
      };
    }
    handler_ = shared_->options.handler_factory ? shared_->options.handler_factory(handler_info, std::move(send))
                                                : MakeScriptedEdgeHandler(handler_info, std::move(send));
    ReadMessage();
  }

  // The handler asked to end the socket: a close frame once the texts queued
  // before it are written (one write at a time on a WebSocket).
  void CloseByHandler() {
    // Repeated requests, and those arriving after the session has ended, are ignored.
    if (!handler_ || close_requested_) return;
    close_requested_ = true;
    // Otherwise a write is in flight, and WriteNext sends the close frame after the last queued
    // text.
    if (outbox_.empty()) SendClose();
  }

  void SendClose() {
    ws_.async_close(websocket::close_code::normal, [self = this->shared_from_this()](beast::error_code) {});
  }

  void ReadMessage() {
    ws_.async_read(message_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->OnMessage(ec);
    });
  }

  void OnMessage(beast::error_code ec) {
    if (ec) {
      EndSession();
      return;
    }
    std::string text = beast::buffers_to_string(message_.data());
    // The buffer must be emptied before the next read, which would otherwise append to the old
    // message.
    message_.consume(message_.size());
    if (ws_.got_text()) {
      shared_->RecordFrame(ObservedFrame{0x1, text});
      if (handler_) {
        // An exception that left this callback would escape io->run() and terminate the process.
        // The client gets it as an error message instead, and the session goes on.
        try {
          handler_->OnText(text);
        } catch (const std::exception& error) {
          QueueText(nlohmann::json{{"type", "error"}, {"error", error.what()}}.dump());
        }
      }
    }
    ReadMessage();
  }

  // The text being written stays at the front until its write completes, so a non-empty queue
  // means a write is in flight. With one text queued, a second push makes the size 2 and merely
  // waits; only the push that makes it 1 starts writing.
  void QueueText(std::string text) {
    if (!handler_ || close_requested_) {
      return;
    }
    outbox_.push_back(std::move(text));
    if (outbox_.size() == 1) {
      WriteNext();
    }
  }

  void WriteNext() {
    ws_.text(true);
    // The buffer points into the front string, which push_back on a deque doesn't move.
    ws_.async_write(net::buffer(outbox_.front()), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        // Only the queue is dropped here; ending the session is left to the read side.
        self->outbox_.clear();
        return;
      }
      self->outbox_.pop_front();
      if (!self->outbox_.empty()) {
        self->WriteNext();
      } else if (self->close_requested_) {
        self->SendClose();
      }
    });
  }

  // Can run more than once, from a failed read and again from the destructor. gate_ is set only
  // for accepted sessions and cleared here, so the count goes down once per session. Shutting the
  // gate first makes anything the handler sends while being destroyed a no-op.
  void EndSession() {
    if (gate_) {
      gate_->Shut();
      gate_.reset();
      shared_->RemoveSession();
    }
    handler_.reset();
  }

  // Test modes: the bytes of the script, and the client's frames recorded.
  void RunStep(std::size_t index) {
    if (index == script_.steps.size()) {
      if (script_.close_after) {
        beast::error_code ignored;
        Socket().shutdown(tcp::socket::shutdown_both, ignored);
        Socket().close(ignored);
      }
      return;
    }
    // The completion handler holds this copy, because net::buffer only refers to the bytes.
    auto bytes = std::make_shared<std::string>(script_.steps[index].bytes);
    net::async_write(ws_.next_layer(), net::buffer(*bytes),
                     [self = this->shared_from_this(), bytes, index](beast::error_code ec, std::size_t) {
                       if (ec) return;
                       const auto pause = self->script_.steps[index].pause_after;
                       if (pause.count() == 0) {
                         self->RunStep(index + 1);
                         return;
                       }
                       self->timer_.expires_after(pause);
                       self->timer_.async_wait([self, index](beast::error_code wait_error) {
                         if (!wait_error) self->RunStep(index + 1);
                       });
                     });
  }

  void ReadRawFrames() {
    // Parsed before the first read too, since raw_in_ may already hold frames that arrived
    // together with the request head.
    for (ObservedFrame& frame : TakeClientFrames(raw_in_)) {
      shared_->RecordFrame(std::move(frame));
    }
    ws_.next_layer().async_read_some(net::buffer(read_buffer_), [self = this->shared_from_this()](
                                                                    beast::error_code ec, std::size_t length) {
      if (ec) return;
      self->raw_in_.append(self->read_buffer_.data(), length);
      self->ReadRawFrames();
    });
  }

  // Closes whether or not the write succeeded, which matches the "Connection: close" in the
  // replies.
  void WriteAndClose(std::string reply) {
    auto bytes = std::make_shared<std::string>(std::move(reply));
    net::async_write(ws_.next_layer(), net::buffer(*bytes),
                     [self = this->shared_from_this(), bytes](beast::error_code, std::size_t) {
                       beast::error_code ignored;
                       self->Socket().shutdown(tcp::socket::shutdown_both, ignored);
                       self->Socket().close(ignored);
                     });
  }

  std::shared_ptr<EdgeShared> shared_;
  websocket::stream<NextLayer> ws_;
  // Must be declared after ws_, whose executor the constructor passes to it.
  net::steady_timer timer_;
  EdgeTestMode mode_ = EdgeTestMode::kNormal;
  std::string raw_in_;
  std::size_t head_bytes_ = 0;  // the upgrade request's, as read off the socket
  std::array<char, 4096> read_buffer_{};
  http::request<http::empty_body> request_;
  EdgeScript script_;
  beast::flat_buffer message_;
  std::deque<std::string> outbox_;
  bool close_requested_ = false;
  std::shared_ptr<SendGate> gate_;
  std::unique_ptr<EdgeSessionHandler> handler_;
};

}  // namespace

struct EdgeServer::Impl {
  std::shared_ptr<EdgeShared> shared = std::make_shared<EdgeShared>();
  // Reset by Stop: destroying the context closes every socket it still
  // holds, so clients see the edge go away.
  std::unique_ptr<net::io_context> io = std::make_unique<net::io_context>();
  // Connections refer to this context, so it must outlast them; Stop destroys them with io while
  // this is still in place.
  std::optional<ssl::context> tls;
  // Built from *io, so it must be declared after io and reset before it.
  std::optional<tcp::acceptor> acceptor{std::in_place, *io};
  std::thread thread;
  std::uint16_t port = 0;
  bool stopped = false;

  // Handles one socket and then re-arms itself; an error ends the loop. The raw this is valid
  // because Stop joins the thread before Impl goes away.
  void Accept() {
    acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) {
        return;
      }
      if (tls) {
        std::make_shared<EdgeConnection<beast::ssl_stream<beast::tcp_stream>>>(shared, std::move(socket), *tls)
            ->Start();
      } else {
        std::make_shared<EdgeConnection<beast::tcp_stream>>(shared, std::move(socket))->Start();
      }
      Accept();
    });
  }
};

// Everything that can fail on bad input, such as an unreadable certificate, a malformed address or
// a port in use, throws here before the thread starts.
std::unique_ptr<EdgeServer> EdgeServer::Start(EdgeServerOptions options) {
  auto impl = std::make_unique<Impl>();
  if (options.tls) {
    impl->tls.emplace(ssl::context::tls_server);
    impl->tls->use_certificate_chain_file(options.tls->certificate_chain_pem);
    impl->tls->use_private_key_file(options.tls->private_key_pem, ssl::context::pem);
  }
  const tcp::endpoint endpoint(net::ip::make_address(options.bind_address), options.port);
  impl->acceptor->open(endpoint.protocol());
  impl->acceptor->set_option(net::socket_base::reuse_address(true));
  impl->acceptor->bind(endpoint);
  impl->acceptor->listen();
  // Read back from the socket because port 0 lets the system choose one.
  impl->port = impl->acceptor->local_endpoint().port();
  impl->shared->options = std::move(options);
  // Must precede run(), which returns at once when no work is pending.
  impl->Accept();
  // The Impl stays at the same heap address when its unique_ptr is moved into the server.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->io->run(); });
  return std::unique_ptr<EdgeServer>(new EdgeServer(std::move(impl)));
}

EdgeServer::EdgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

EdgeServer::~EdgeServer() { Stop(); }

std::uint16_t EdgeServer::port() const { return impl_->port; }

std::string EdgeServer::BaseUrl() const {
  const std::string& address = impl_->shared->options.bind_address;
  const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  return std::string(impl_->tls ? "https://" : "http://") + host + ":" + std::to_string(impl_->port);
}

void EdgeServer::SetTestMode(EdgeTestMode mode) { impl_->shared->mode = mode; }

std::vector<std::string> EdgeServer::UpgradeRequests() const {
  std::lock_guard lock(impl_->shared->mutex);
  return impl_->shared->upgrade_requests;
}

// Returns all frames recorded since the start, not just count of them, and possibly fewer if the
// timeout passes first. The count is therefore cumulative across connections.
std::vector<ObservedFrame> EdgeServer::WaitForClientFrames(std::size_t count, std::chrono::milliseconds timeout) const {
  EdgeShared& shared = *impl_->shared;
  std::unique_lock lock(shared.mutex);
  shared.changed.wait_for(lock, timeout, [&] { return shared.client_frames.size() >= count; });
  return shared.client_frames;
}

// Counts accepted normal-mode sessions only; scripted and held connections are not included.
int EdgeServer::OpenSessionCount() const {
  std::lock_guard lock(impl_->shared->mutex);
  return impl_->shared->open_sessions;
}

// The order matters: the thread is joined first so that no callback is running, then the gates are
// shut so that handlers no longer post to the executor, and only then is the io_context destroyed,
// taking the remaining connections with it. It must not be called from the server thread, which
// can't join itself. The destructor calls it again, hence the flag.
void EdgeServer::Stop() {
  if (impl_->stopped) {
    return;
  }
  impl_->stopped = true;
  impl_->io->stop();
  if (impl_->thread.joinable()) {
    impl_->thread.join();
  }
  impl_->shared->ShutAllGates();
  impl_->acceptor.reset();
  impl_->io.reset();
}

}  // namespace velmora::local_service
