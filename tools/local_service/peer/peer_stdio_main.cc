// The WebRTC peer on standard input and output, one JSON text a line: what
// the client would send over the edge's WebSocket comes in, what the peer
// sends goes out; a line "control:<text>" sends <text> on the control
// channel, and a line "stats" prints the peer's counters as
// {"type":"peer_stats",...}. Lets a test keep the peer in a process of its
// own. Options after the optional size: --open-gop, --bframes=N,
// --key-int=N and --drop=AFTER:COUNT (COUNT packets lost after the first
// AFTER), --loss=PERCENT[:SEED] (random loss), --aggregate=none|zero-latency|max-size and --parameter-sets=fmtp
// (VPS, SPS and PPS only in the answer's format line). A line "sent" prints
// what became of every picture sent: {"type":"peer_sent","pictures":
// [[rtp_timestamp, key, packets, dropped], ...]}.
#include <chrono>
#include <cstdio>
#include <thread>
#include <iostream>
#include <mutex>
#include <string>

#include "tools/local_service/peer/webrtc_peer.h"

int main(int argc, char** argv) {
  std::mutex output_mutex;
  std::string error;
  velmora::local_service::WebRtcPeerOptions options;
  // Optional picture size, as WIDTHxHEIGHT, then the stream options.
  int first_option = 1;
  if (argc > 1 && argv[1][0] != '-') {
    if (std::sscanf(argv[1], "%dx%d", &options.width, &options.height) != 2) {
      std::cerr << "usage: " << argv[0] << " [WIDTHxHEIGHT] [options]\n";
      return 2;
    }
    first_option = 2;
  }
  for (int i = first_option; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--open-gop") {
      options.open_gop = true;
    } else if (std::sscanf(argv[i], "--bframes=%d", &options.bframes) == 1) {
    } else if (std::sscanf(argv[i], "--key-int=%d", &options.key_int_max) == 1) {
    } else if (std::sscanf(argv[i], "--drop=%d:%d", &options.drop_after_packets, &options.drop_packets) == 2) {
    } else if (std::sscanf(argv[i], "--loss=%lf:%u", &options.drop_percent, &options.drop_seed) >= 1) {
      options.record_sent_pictures = true;
    } else if (option.rfind("--aggregate=", 0) == 0) {
      options.aggregate_mode = option.substr(12);
    } else if (option == "--parameter-sets=fmtp") {
      options.parameter_sets_in_band = false;
    } else {
      std::cerr << "unknown option: " << option << '\n';
      return 2;
    }
  }
  auto peer = velmora::local_service::WebRtcPeer::Create(
      [&output_mutex](std::string text) {
        std::lock_guard lock(output_mutex);
        std::cout << text << '\n' << std::flush;
      },
      options, &error);
  if (!peer) {
    std::cerr << error << '\n';
    return 2;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    // "control:" followed by a text sends that text on the control channel.
    // The channel may still be opening on this side: wait up to 2 s for it.
    if (line.rfind("control:", 0) == 0) {
      for (int attempt = 0; attempt < 100 && !peer->SendControlText(line.substr(8)); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      continue;
    }
    if (line == "sent") {
      std::string pictures;
      for (const auto& picture : peer->SentPictures()) {
        if (!pictures.empty()) pictures += ',';
        pictures += "[" + std::to_string(picture.rtp_timestamp) + "," + (picture.key ? "1" : "0") + "," +
                    std::to_string(picture.packets) + "," + std::to_string(picture.dropped) + "]";
      }
      std::lock_guard lock(output_mutex);
      std::cout << "{\"type\":\"peer_sent\",\"pictures\":[" << pictures << "]}\n" << std::flush;
      continue;
    }
    if (line == "stats") {
      std::lock_guard lock(output_mutex);
      std::cout << "{\"type\":\"peer_stats\",\"encoded_frames\":" << peer->EncodedFrames()
                << ",\"key_frame_requests\":" << peer->KeyFrameRequests()
                << ",\"dropped_packets\":" << peer->DroppedPackets() << "}\n"
                << std::flush;
      continue;
    }
    peer->OnText(line);
  }
  peer.reset();
  return 0;
}
