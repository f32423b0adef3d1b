#pragma once
// The local service's WebRTC peer for one booked session: an independent
// WebRTC implementation (GStreamer's webrtcbin) that answers the client's
// offer with H.265 video of a moving test picture and the "control" data
// channel, trickles candidates both ways and answers {"type":"ping"} with
// {"type":"pong"}. Everything stays on 127.0.0.1.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/local_service/edge/edge_session_handler.h"
#include "tools/local_service/peer/device_control.h"
#include "tools/local_service/peer/device_picture.h"

namespace velmora::local_service {

struct WebRtcPeerOptions {
  int width = 720;   // portrait by default, as devices stream
  int height = 1280;
  int fps = 30;
  // How the payloader groups NAL units into packets: "none", "zero-latency"
  // (until a slice is in) or "max-size" (everything of one picture that fits).
  std::string aggregate_mode = "none";
  // False: VPS, SPS and PPS never travel in band; the answer's format line
  // alone carries them (sprop-vps, sprop-sps, sprop-pps).
  bool parameter_sets_in_band = true;
  int bitrate_kbps = 2000;
  int key_int_max = 60;
  bool nack = true;  // retransmission on loss
  // Key frames after the first are CRA pictures whose leading pictures refer
  // to pictures before them (x265's own default), instead of closed GOPs.
  bool open_gop = false;
  // Reordered (B) pictures between two references; 0: none.
  int bframes = 0;
  // Loss on the way out: `drop_packets` RTP packets in a row never leave,
  // starting with packet number `drop_after_packets` + 1 (0 packets: none).
  // They never reach the retransmission store either.
  int drop_after_packets = 0;
  int drop_packets = 0;
  // Random loss on the way out as well, in per cent of all RTP packets
  // (0: none), from a generator seeded with `drop_seed`; like the run above,
  // lost before the retransmission store.
  double drop_percent = 0;
  unsigned drop_seed = 1;
  // Keeps the record SentPictures reads (it grows with every picture).
  bool record_sent_pictures = false;
  // The moving test picture (without `picture`): a ball of the foreground
  // colour over the background colour (ARGB).
  std::uint32_t background_argb = 0xff000000;
  std::uint32_t foreground_argb = 0xffffffff;
  // One encoder thread (no thread pools, no frame threads): many small
  // streams then share few cores without each paying for idle pools.
  bool single_thread_encoder = false;
  // Records control texts and answers clipboard requests; shared so that a
  // test can read it. Null: the peer keeps one of its own.
  std::shared_ptr<DeviceControlState> device;
  // Set: the stream shows this simulated phone, which sees every control
  // text, instead of the moving test picture.
  std::shared_ptr<DevicePicture> picture;
  // Set: every control text is also kept here (all devices in one record).
  std::shared_ptr<DeviceControlState> all_devices;
};

class WebRtcPeer : public EdgeSessionHandler {
 public:
  // Initialises GStreamer once per process. Null when the GStreamer elements
  // the peer needs are missing (the reason goes to `error`).
  static std::unique_ptr<WebRtcPeer> Create(EdgeSendText send, WebRtcPeerOptions options = {},
                                            std::string* error = nullptr);
  ~WebRtcPeer() override;

  // Offer, candidate and anything else the client sends; never throws.
  void OnText(const std::string& text) override;

  // Sends a text on the "control" channel; false while it is not open.
  bool SendControlText(const std::string& text);

  // Observed counters, for tests and the service's log.
  int PingsReceived() const;
  int ControlMessagesReceived() const;
  bool ControlChannelOpen() const;
  int EncodedFrames() const;
  // Key-frame requests (force-key-unit events) that reached the encoder.
  int KeyFrameRequests() const;
  int DroppedPackets() const;
  // Every picture that left the payloader, in sending order: what became of
  // its packets. The record a receiver's best case is computed from.
  struct SentPicture {
    uint32_t rtp_timestamp = 0;
    bool key = false;  // carries an IRAP slice or a parameter set
    int packets = 0;
    // Lost packets of the picture's slices; a lost repeat of the parameter
    // sets alone costs a receiver that holds them nothing.
    int dropped = 0;
  };
  std::vector<SentPicture> SentPictures() const;
  int PayloadType() const;
  std::string LastError() const;

  struct Internals;

 private:
  explicit WebRtcPeer(EdgeSendText send, WebRtcPeerOptions options);

  std::unique_ptr<Internals> internals_;
};

// For the edge server: a factory that makes one peer per WebSocket.
EdgeSessionHandlerFactory MakeWebRtcPeerFactory(WebRtcPeerOptions options = {});

}  // namespace velmora::local_service
