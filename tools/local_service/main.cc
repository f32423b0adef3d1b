// local_service: the loopback stand-in for the cloud service.
//   local_service [--port N] [--host 127.0.0.1] [--seed file.json]
//                 [--tls-cert cert.pem --tls-key key.pem] [--edge-port N]
//                 [--thumbnail-size WxH] [--thumbnail-fps N]
// Prints "port=<n>" on its first line once it listens, then "edge_port=<n>"
// for the edge (https and wss with the same certificate when one is given;
// the WebRTC peer answers there unless --edge-peer scripted; its payloader
// aggregates with --peer-aggregate none|zero-latency|max-size, and with
// --peer-parameter-sets fmtp the parameter sets travel only in the answer;
// dashboard thumbnails get the thumbnail profile, 180x320 at 15 fps unless
// the thumbnail switches say otherwise);
// runs until it receives SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "tools/local_service/device_test_routes.h"
#include "tools/local_service/edge_session_registry.h"
#include "tools/local_service/edge_test_routes.h"
#include "tools/local_service/local_edge.h"
#include "tools/local_service/local_service.h"
#include "tools/local_service/peer/simulated_devices.h"
#include "tools/local_service/peer/stream_profiles.h"
#include "tools/local_service/peer/webrtc_peer.h"
#include "tools/local_service/primary_stream_routes.h"

namespace {

int Usage() {
  std::cerr << "usage: local_service [--port N] [--host ADDR] [--seed FILE] [--tls-cert FILE --tls-key FILE] [--edge-port N]\n"
               "                     [--edge-peer webrtc|scripted] [--peer-aggregate none|zero-latency|max-size]\n"
               "                     [--peer-parameter-sets band|fmtp] [--thumbnail-size WxH] [--thumbnail-fps N]\n";
  return 2;
}

// "180x320": both sides positive and even (the encoder takes 4:2:0 only).
bool ParseFrameSize(const std::string& text, int* width, int* height) {
  int w = 0, h = 0;
  char x = 0, extra = 0;
  if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X')) return false;
  if (w < 2 || h < 2 || w % 2 != 0 || h % 2 != 0 || w > 4096 || h > 4096) return false;
  *width = w;
  *height = h;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  velmora::local_service::LocalServiceOptions options;
  velmora::local_service::LocalEdgeOptions edge_options;
  // The device behind the WebRTC peer keeps the control texts it receives and
  // its clipboard; tests read and set them under /test/.
  auto device = std::make_shared<velmora::local_service::DeviceControlState>();
  velmora::local_service::WebRtcPeerOptions peer_options;
  peer_options.device = device;
  // Each device is a simulated phone of its own that shows the input it gets.
  auto devices = std::make_shared<velmora::local_service::SimulatedDevices>(device);
  // Dashboard thumbnails stream the thumbnail profile instead.
  velmora::local_service::WebRtcPeerOptions thumbnail_profile = velmora::local_service::DefaultThumbnailProfile();
  thumbnail_profile.device = device;
  // The WebRTC peer answers on the edge unless a test asks for the scripted one.
  bool scripted_peer = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--port") {
      try {
        options.port = std::stoi(value);
      } catch (const std::exception&) {
        return Usage();
      }
    } else if (arg == "--host") {
      options.host = value;
    } else if (arg == "--seed") {
      std::ifstream file(value);
      options.seed = nlohmann::json::parse(file, nullptr, false);
      if (!file || options.seed.is_discarded() || !options.seed.is_object()) {
        std::cerr << "local_service: " << value << " is not a JSON object\n";
        return 2;
      }
    } else if (arg == "--tls-cert") {
      options.tls_cert_path = value;
    } else if (arg == "--tls-key") {
      options.tls_key_path = value;
    } else if (arg == "--edge-port") {
      try {
        edge_options.port = std::stoi(value);
      } catch (const std::exception&) {
        return Usage();
      }
    } else if (arg == "--edge-peer") {
      if (value != "webrtc" && value != "scripted") return Usage();
      scripted_peer = value == "scripted";
    } else if (arg == "--thumbnail-size") {
      if (!ParseFrameSize(value, &thumbnail_profile.width, &thumbnail_profile.height)) return Usage();
    } else if (arg == "--thumbnail-fps") {
      try {
        thumbnail_profile.fps = std::stoi(value);
      } catch (const std::exception&) {
        return Usage();
      }
      if (thumbnail_profile.fps < 1 || thumbnail_profile.fps > 60) return Usage();
    } else if (arg == "--peer-aggregate") {
      if (value != "none" && value != "zero-latency" && value != "max-size") return Usage();
      peer_options.aggregate_mode = value;
    } else if (arg == "--peer-parameter-sets") {
      if (value != "band" && value != "fmtp") return Usage();
      peer_options.parameter_sets_in_band = value == "band";
    } else {
      return Usage();
    }
  }

  // The peer's stream options count wherever they stand on the command line.
  auto registry = std::make_shared<velmora::local_service::EdgeSessionRegistry>();
  edge_options.handler_factory = registry->Wrap(
      scripted_peer ? nullptr
                    : velmora::local_service::MakeRoutedPeerFactory(
                          thumbnail_profile, velmora::local_service::MakeSimulatedDevicePeerFactory(peer_options, devices)));

  auto leases = std::make_shared<velmora::local_service::PrimaryStreamLeases>();
  options.extra_routes.push_back(velmora::local_service::PrimaryStreamRoutes(leases));
  options.extra_routes.push_back(velmora::local_service::DeviceTestRoutes(device, leases, devices));
  options.extra_routes.push_back(velmora::local_service::EdgeTestRoutes(registry));

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit it

  std::unique_ptr<velmora::local_service::LocalService> service;
  velmora::local_service::LocalEdge edge;
  try {
    edge_options.host = options.host;
    edge_options.tls_cert_path = options.tls_cert_path;
    edge_options.tls_key_path = options.tls_key_path;
    edge = velmora::local_service::StartLocalEdge(std::move(edge_options), options);
    service = velmora::local_service::LocalService::Start(std::move(options));
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  std::cout << "port=" << service->port() << std::endl;
  std::cout << "edge_port=" << edge.server->port() << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  service->Stop();
  edge.server->Stop();
  return 0;
}
