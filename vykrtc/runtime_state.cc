#include "vykrtc/runtime_state.h"

#include <api/audio_codecs/builtin_audio_decoder_factory.h>
#include <api/audio_codecs/builtin_audio_encoder_factory.h>
#include <api/create_peerconnection_factory.h>
#include <api/video_codecs/builtin_video_encoder_factory.h>
#include <rtc_base/ssl_adapter.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "vykrtc/library_log.h"
#include "vykrtc/preferred_decoder_factory.h"

namespace vykrtc::internal {

RuntimeState::~RuntimeState() {
  peer_connection_factory = nullptr;
  for (rtc::Thread* thread : {network_thread.get(), worker_thread.get(), signaling_thread.get()}) {
    if (thread != nullptr) thread->Stop();
  }
  if (ssl_initialized) rtc::CleanupSSL();
  loopback_socket_factory.reset();
  loopback_network_manager.reset();
  signaling_thread.reset();
  worker_thread.reset();
  network_thread.reset();
  signaling_socket_server.reset();
  worker_socket_server.reset();
  network_socket_server.reset();
  interop.reset();
  decoder_debug.reset();
}

bool RuntimeState::IsEngineThreadCurrent() const {
  for (const rtc::Thread* thread : {network_thread.get(), worker_thread.get(), signaling_thread.get()}) {
    if (thread != nullptr && thread->IsCurrent()) return true;
  }
  return false;
}

namespace {

// Teardowns that had to leave an engine thread. They are joined, never
// detached: the last one is waited for when the process exits, so that no
// engine thread outlives main.
class TeardownThreads {
 public:
  ~TeardownThreads() { WaitForAll(); }

  void Launch(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    JoinFinished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([work = std::move(work), done] {
                          work();
                          done->store(true);
                        }),
                        done});
  }

  void WaitForAll() {
    std::vector<Entry> running;
    {
      std::lock_guard lock(mutex_);
      running.swap(threads_);
    }
    for (Entry& entry : running) {
      if (entry.thread.joinable() && entry.thread.get_id() != std::this_thread::get_id()) entry.thread.join();
    }
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void JoinFinished() {  // mutex_ held
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mutex_;
  std::vector<Entry> threads_;  // guarded by mutex_
};

TeardownThreads& Teardowns() {
  static TeardownThreads teardowns;
  return teardowns;
}

}  // namespace

void WaitForRuntimeTeardowns() { Teardowns().WaitForAll(); }

std::shared_ptr<RuntimeState> MakeRuntimeState(const RuntimeConfig& config) {
  auto* state = new RuntimeState;
  state->config = config;
  Teardowns();  // made before any state, so that it is destroyed after them
  return std::shared_ptr<RuntimeState>(state, [](RuntimeState* doomed) {
    if (doomed->IsEngineThreadCurrent()) {
      // Stopping a thread from itself would wait for ever.
      Teardowns().Launch([doomed] { delete doomed; });
    } else {
      delete doomed;
    }
  });
}

void StartRuntimeEngine(RuntimeState& state) {
  ApplyLibraryLogging();
  state.status_text = "webrtc_gn";
  state.video_factory_name = "builtin";
  state.ssl_initialized = rtc::InitializeSSL();
  if (!state.ssl_initialized) {
    state.status_text = "webrtc_gn_ssl_failed";
    return;
  }
  state.network_socket_server = std::make_unique<rtc::PhysicalSocketServer>();
  state.worker_socket_server = std::make_unique<rtc::NullSocketServer>();
  state.signaling_socket_server = std::make_unique<rtc::NullSocketServer>();
  if (!state.network_socket_server || !state.worker_socket_server || !state.signaling_socket_server) {
    state.status_text = "webrtc_gn_socket_alloc_failed";
    return;
  }
  state.network_thread = std::make_unique<rtc::Thread>(state.network_socket_server.get());
  state.worker_thread = std::make_unique<rtc::Thread>(state.worker_socket_server.get());
  state.signaling_thread = std::make_unique<rtc::Thread>(state.signaling_socket_server.get());
  if (!state.network_thread || !state.worker_thread || !state.signaling_thread) {
    state.status_text = "webrtc_gn_thread_alloc_failed";
    return;
  }
  for (rtc::Thread* thread : {state.network_thread.get(), state.worker_thread.get(), state.signaling_thread.get()}) {
    if (!thread->Start()) {
      state.status_text = "webrtc_gn_thread_start_failed";
      return;
    }
  }
  // The library makes H.265 depacketizers on the worker thread; ours look
  // up their session there.
  state.worker_thread->BlockingCall(
      [directory = state.h265_streams.get()] { AttachH265StreamDirectory(directory); });
  DecoderBackendSetup setup;
  state.interop = std::make_shared<PlatformVideoInteropState>();
  std::unique_ptr<webrtc::VideoDecoderFactory> decoder_factory =
      CreatePreferredVideoDecoderFactory(state.config, &setup, state.interop);
  state.video_factory_name = setup.video_factory_name;
  state.platform_h265_available = setup.platform_h265_available;
  state.platform_h265_backend = setup.platform_h265_backend;
  state.platform_h265_diagnostics = setup.platform_h265_diagnostics;
  state.probe_report = setup.probe_report;
  state.decoder_debug = setup.decoder_debug;
  if (setup.interop) state.interop = setup.interop;

  state.peer_connection_factory = webrtc::CreatePeerConnectionFactory(
      state.network_thread.get(), state.worker_thread.get(), state.signaling_thread.get(),
      /*default_adm=*/nullptr, webrtc::CreateBuiltinAudioEncoderFactory(),
      webrtc::CreateBuiltinAudioDecoderFactory(), webrtc::CreateBuiltinVideoEncoderFactory(),
      std::move(decoder_factory), /*audio_mixer=*/nullptr, /*audio_processing=*/nullptr);
  if (!state.peer_connection_factory) {
    state.status_text = "webrtc_gn_modular_factory_failed";
    return;
  }
  // Loopback adapters are ignored by default; the local service and the
  // tests live there.
  webrtc::PeerConnectionFactoryInterface::Options options;
  options.network_ignore_mask = 0;
  state.peer_connection_factory->SetOptions(options);
  if (state.config.loopback_only) {
    state.loopback_network_manager = std::make_unique<rtc::FakeNetworkManager>();
    state.loopback_network_manager->AddInterface(rtc::SocketAddress("127.0.0.1", 0), "lo",
                                                 rtc::ADAPTER_TYPE_LOOPBACK);
    state.loopback_socket_factory =
        std::make_unique<rtc::BasicPacketSocketFactory>(state.network_socket_server.get());
  }
  state.status_text = "webrtc_gn_modular";
  state.native_factory_ready = true;
}

}  // namespace vykrtc::internal
