#pragma once
// What a runtime and every session it made share: the engine threads, the
// peer connection factory and the decoder back end's state.

#include <api/peer_connection_interface.h>
#include <api/scoped_refptr.h>
#include <p2p/base/basic_packet_socket_factory.h>
#include <rtc_base/fake_network.h>
#include <rtc_base/null_socket_server.h>
#include <rtc_base/physical_socket_server.h>
#include <rtc_base/thread.h>

#include <memory>
#include <string>

#include "vykrtc/decoder_debug_state.h"
#include "vykrtc/h265_stream_directory.h"
#include "vykrtc/runtime_records.h"

namespace vykrtc::internal {

struct RuntimeState {
  ~RuntimeState();

  // True on the network, worker or signaling thread.
  bool IsEngineThreadCurrent() const;

  RuntimeConfig config;
  std::string status_text = "stub";
  std::string video_factory_name = "builtin";
  bool platform_h265_available = false;
  std::string platform_h265_backend = "none";
  std::string platform_h265_diagnostics = "unprobed";
  PlatformProbeReport probe_report;
  std::shared_ptr<PlatformH265DecoderDebugState> decoder_debug;
  std::shared_ptr<PlatformVideoInteropState> interop;
  // Which session a new H.265 receive stream belongs to; outlives the
  // worker thread, which is stopped first.
  const std::unique_ptr<H265StreamDirectory> h265_streams = std::make_unique<H265StreamDirectory>();
  bool native_factory_ready = false;
  bool ssl_initialized = false;
  // The threads run on these servers; both are destroyed in the destructor's
  // explicit order, threads first.
  std::unique_ptr<rtc::PhysicalSocketServer> network_socket_server;
  std::unique_ptr<rtc::NullSocketServer> worker_socket_server;
  std::unique_ptr<rtc::NullSocketServer> signaling_socket_server;
  std::unique_ptr<rtc::Thread> network_thread;
  std::unique_ptr<rtc::Thread> worker_thread;
  std::unique_ptr<rtc::Thread> signaling_thread;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> peer_connection_factory;
  // With loopback_only: one 127.0.0.1 interface for every session's allocator.
  // They outlive every peer connection, whose allocators point at them.
  std::unique_ptr<rtc::FakeNetworkManager> loopback_network_manager;
  std::unique_ptr<rtc::BasicPacketSocketFactory> loopback_socket_factory;
};

// A new state whose last reference, when dropped on one of its own engine
// threads (which its destructor stops and joins), is released on a thread of
// its own instead.
std::shared_ptr<RuntimeState> MakeRuntimeState(const RuntimeConfig& config);

// Returns once every state released that way is gone (also run at exit).
void WaitForRuntimeTeardowns();

// Runs the engine start-up on `state`; never throws for engine failures.
void StartRuntimeEngine(RuntimeState& state);

}  // namespace vykrtc::internal
