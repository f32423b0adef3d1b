// Signaling: the reader's frame parsing against only copying the same bytes,
// an echo round trip through the edge over ws and wss, and the close of an
// idle connection (every stop, switch and restart of a device window).
#include <benchmark/benchmark.h>

#include <array>
#include <thread>

#include "signaling/signaling_connection.h"
#include "signaling/websocket_frame.h"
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

}  // namespace

BENCHMARK_MAIN();
