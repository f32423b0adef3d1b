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

void BM_EchoRoundTrip(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  velmora::local_service::TestCertificates certificates;
  velmora::local_service::EdgeServerOptions options;
  velmora::SignalingConnectOptions connect;
  if (tls) {
    certificates = velmora::local_service::MakeTestCertificates();
    options.tls = velmora::local_service::EdgeTlsFiles{certificates.server_cert, certificates.server_key};
    connect.ca_bundle_path = certificates.ca_cert;
  }
  auto edge = velmora::local_service::EdgeServer::Start(options);
  const std::string url = std::string(tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(edge->port()) +
                          "/ws-h265?direct=1";
  auto connection = velmora::CreateSignalingConnection(url, "bench", connect);
  const std::string message = R"({"type":"echo","candidate":")" + std::string(250, 'c') + "\"}";
  for (auto _ : state) {
    connection->SendText(message);
    auto reply = connection->ReceiveText();
    benchmark::DoNotOptimize(reply);
  }
  connection->Close();
  edge->Stop();
  if (tls) velmora::local_service::RemoveTestCertificates(certificates);
}
BENCHMARK(BM_EchoRoundTrip)->Arg(0)->Arg(1)->ArgName("tls")->UseRealTime();

// Close only is timed; the reader sits in its wait for input meanwhile.
void BM_CloseIdleConnection(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  velmora::local_service::TestCertificates certificates;
  velmora::local_service::EdgeServerOptions options;
  velmora::SignalingConnectOptions connect;
  if (tls) {
    certificates = velmora::local_service::MakeTestCertificates();
    options.tls = velmora::local_service::EdgeTlsFiles{certificates.server_cert, certificates.server_key};
    connect.ca_bundle_path = certificates.ca_cert;
  }
  auto edge = velmora::local_service::EdgeServer::Start(options);
  const std::string url = std::string(tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(edge->port()) +
                          "/ws-h265?direct=1";
  for (auto _ : state) {
    state.PauseTiming();
    auto connection = velmora::CreateSignalingConnection(url, "bench", connect);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state.ResumeTiming();
    connection->Close();
  }
  edge->Stop();
  if (tls) velmora::local_service::RemoveTestCertificates(certificates);
}
BENCHMARK(BM_CloseIdleConnection)->Arg(0)->Arg(1)->ArgName("tls")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
