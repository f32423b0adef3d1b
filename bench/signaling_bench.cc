// Signaling: the reader's frame parsing against only copying the same bytes,
// an echo round trip through the edge over ws and wss, and the close of an
// idle connection (every stop, switch and restart of a device window) beside
// the close handshake of a bare WebSocket on the same transport to the same
// edge, with no reader thread.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "signaling/mbedtls_transport.h"
#include "signaling/signaling_connection.h"
#include "signaling/transport.h"
#include "signaling/websocket_frame.h"
#include "signaling/websocket_upgrade.h"
#include "tools/local_service/edge/edge_server.h"
#include "tools/local_service/edge/edge_wire.h"
#include "tools/local_service/test_certificates.h"

namespace {

// 1 MiB of 200-byte text frames, as the server would send them.
std::string ServerStream() {
  std::string stream;
  const std::string text(200, 'm');
  while (stream.size() < (1u << 20)) {
    stream += velmora::local_service::EncodeServerFrame(0x1, true, text);
  }
  return stream;
}

// The reader's work: 4 KiB reads appended, every whole frame taken off.
void BM_ParseFramesIn4KiBReads(benchmark::State& state) {
  const std::string stream = ServerStream();
  for (auto _ : state) {
    std::string pending;
    std::size_t messages = 0;
    for (std::size_t offset = 0; offset < stream.size(); offset += 4096) {
      pending.append(stream, offset, 4096);
      for (;;) {
        velmora::ServerFrame frame = velmora::ParseServerFrame(pending);
        if (frame.status != velmora::ServerFrame::Status::kComplete) break;
        pending.erase(0, frame.frame_size);
        ++messages;
      }
    }
    benchmark::DoNotOptimize(messages);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ParseFramesIn4KiBReads);

// Baseline: the same reads only appended and dropped.
void BM_CopyIn4KiBReads(benchmark::State& state) {
  const std::string stream = ServerStream();
  for (auto _ : state) {
    std::string pending;
    for (std::size_t offset = 0; offset < stream.size(); offset += 4096) {
      pending.append(stream, offset, 4096);
      benchmark::DoNotOptimize(pending.data());
      pending.clear();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_CopyIn4KiBReads);

// An edge on loopback over ws or wss (with certificates made for the run).
class BenchEdge {
 public:
  explicit BenchEdge(bool tls) : tls_(tls) {
    velmora::local_service::EdgeServerOptions options;
    if (tls) {
      certificates_ = velmora::local_service::MakeTestCertificates();
      options.tls = velmora::local_service::EdgeTlsFiles{certificates_.server_cert, certificates_.server_key};
      connect_.ca_bundle_path = certificates_.ca_cert;
    }
    edge_ = velmora::local_service::EdgeServer::Start(options);
    url_ = std::string(tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(edge_->port()) +
           "/ws-h265?direct=1";
  }
  ~BenchEdge() {
    edge_->Stop();
    if (tls_) velmora::local_service::RemoveTestCertificates(certificates_);
  }
  std::unique_ptr<velmora::SignalingConnection> Connect() const {
    return velmora::CreateSignalingConnection(url_, "bench", connect_);
  }
  // The same upgrade on the same transport, by hand.
  std::unique_ptr<velmora::Transport> ConnectBare() const {
    constexpr std::chrono::milliseconds kLimit{10000};
    const std::uint16_t port = static_cast<std::uint16_t>(edge_->port());
    const std::string host = tls_ ? "localhost" : "127.0.0.1";
    std::unique_ptr<velmora::Transport> transport =
        tls_ ? velmora::ConnectMbedTlsTransport(host, port, connect_.ca_bundle_path, kLimit)
             : velmora::MakePlainTransport(velmora::ConnectTcpSocket(host, port, kLimit));
    velmora::PerformWebSocketUpgrade(*transport, "/ws-h265?direct=1", host, port, velmora::MakeWebSocketKey(),
                                     velmora::MakeTokenSubprotocol("bench"), "bench", kLimit);
    return transport;
  }

 private:
  bool tls_;
  velmora::local_service::TestCertificates certificates_;
  velmora::SignalingConnectOptions connect_;
  std::unique_ptr<velmora::local_service::EdgeServer> edge_;
  std::string url_;
};

void BM_EchoRoundTrip(benchmark::State& state) {
  const BenchEdge edge(state.range(0) != 0);
  auto connection = edge.Connect();
  const std::string message = R"({"type":"echo","candidate":")" + std::string(250, 'c') + "\"}";
  for (auto _ : state) {
    connection->SendText(message);
    auto reply = connection->ReceiveText();
    benchmark::DoNotOptimize(reply);
  }
  connection->Close();
}
BENCHMARK(BM_EchoRoundTrip)->Arg(0)->Arg(1)->ArgName("tls")->UseRealTime();

// Close only is timed; the reader sits in its wait for input meanwhile.
void BM_CloseIdleConnection(benchmark::State& state) {
  const BenchEdge edge(state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    auto connection = edge.Connect();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state.ResumeTiming();
    connection->Close();
  }
}
BENCHMARK(BM_CloseIdleConnection)->Arg(0)->Arg(1)->ArgName("tls")->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor of a close: a close frame out, the edge's close frame (or the end
// of the stream) back, the transport closed. Only that is timed.
void BM_CloseHandshakeBareSocket(benchmark::State& state) {
  const BenchEdge edge(state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    auto transport = edge.ConnectBare();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state.ResumeTiming();
    transport->WriteAll(velmora::EncodeClientFrame(velmora::kOpcodeClose, {}, {1, 2, 3, 4}));
    std::string input;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < deadline) {
      if (!transport->WaitReadable(std::chrono::milliseconds(500), -1)) continue;
      input += transport->ReadSome();
      closed = transport->PeerClosed();
      for (;;) {
        const velmora::ServerFrame frame = velmora::ParseServerFrame(input);
        if (frame.status != velmora::ServerFrame::Status::kComplete) break;
        input.erase(0, frame.frame_size);
        closed = closed || frame.opcode == velmora::kOpcodeClose;
      }
    }
    transport->Close();
    if (!closed) return state.SkipWithError("no close from the edge");
  }
}
BENCHMARK(BM_CloseHandshakeBareSocket)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("tls")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
