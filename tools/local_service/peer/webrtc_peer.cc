#include "tools/local_service/peer/webrtc_peer.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>
#include <cairo.h>

#include <nlohmann/json.hpp>

#include "tools/local_service/peer/packetization.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>

namespace velmora::local_service {
namespace {

std::once_flag g_gst_init;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The connection address of a candidate attribute: its fifth field.
std::string CandidateAddress(const std::string& candidate) {
  std::istringstream in(candidate);
  std::string field;
  for (int i = 0; i < 5 && (in >> field); ++i) {
  }
  return field;
}

bool IsLoopbackCandidate(const std::string& candidate) {
  const std::string address = CandidateAddress(candidate);
  return address.rfind("127.", 0) == 0 || address == "::1";
}

// First payload type mapped to H265/90000 in a video m-line, and every
// m-line's mid in order.
int H265PayloadType(const GstSDPMessage* sdp, std::vector<std::string>* mids) {
  int payload_type = -1;
  for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
    const GstSDPMedia* media = gst_sdp_message_get_media(sdp, i);
    const char* mid = gst_sdp_media_get_attribute_val(media, "mid");
    mids->push_back(mid != nullptr ? mid : "");
    if (payload_type >= 0 || g_strcmp0(gst_sdp_media_get_media(media), "video") != 0) continue;
    for (guint j = 0; j < gst_sdp_media_attributes_len(media); ++j) {
      const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, j);
      if (g_strcmp0(attribute->key, "rtpmap") != 0 || attribute->value == nullptr) continue;
      int number = -1;
      char encoding[64] = {};
      if (std::sscanf(attribute->value, "%d %63[^/]", &number, encoding) == 2 && Lower(encoding) == "h265") {
        payload_type = number;
        break;
      }
    }
  }
  return payload_type;
}

bool OffersVideo(const GstSDPMessage* sdp) {
  for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
    if (g_strcmp0(gst_sdp_media_get_media(gst_sdp_message_get_media(sdp, i)), "video") == 0) return true;
  }
  return false;
}

}  // namespace

struct WebRtcPeer::Internals {
  std::atomic<int> pings{0};
  std::atomic<int> control_messages{0};
  std::atomic<bool> control_open{false};
  std::atomic<int> encoded_frames{0};
  std::atomic<int> key_frame_requests{0};
  std::atomic<int> rtp_packets{0};
  std::atomic<int> dropped_packets{0};
  std::mutex sent_mutex;  // guards the two members below
  std::mt19937 loss_random;
  std::vector<WebRtcPeer::SentPicture> sent_pictures;
  std::atomic<int> payload_type{-1};
  // The simulated phone's picture as it is streamed now (streaming thread).
  std::atomic<int> picture_width{0};
  std::atomic<int> picture_height{0};
  std::atomic<bool> landscape_requested{false};
  EdgeSendText send;
  WebRtcPeerOptions options;
  OutOfBandParameterSets out_of_band;

  std::mutex mutex;  // guards every member below
  bool closing = false;
  bool offer_taken = false;
  bool remote_set = false;
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  GstWebRTCDataChannel* control = nullptr;
  std::vector<std::string> mids;
  std::vector<std::pair<guint, std::string>> pending_candidates;
  std::string last_error;

  void Send(const nlohmann::json& message) {
    if (send) send(message.dump());
  }
  void SendError(const std::string& text) {
    {
      std::lock_guard lock(mutex);
      last_error = text;
    }
    Send({{"type", "error"}, {"error", text}});
  }
  void HandleOffer(const nlohmann::json& message);
  void HandleCandidate(const nlohmann::json& message);
  bool BuildPipeline(int payload_type);
  void FlushCandidates();
};

namespace {

using Internals = WebRtcPeer::Internals;

void OnAnswerCreated(GstPromise* promise, gpointer data) {
  auto* internals = static_cast<Internals*>(data);
  const GstStructure* reply = gst_promise_get_reply(promise);
  GstWebRTCSessionDescription* answer = nullptr;
  if (reply != nullptr) gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
  gst_promise_unref(promise);
  GstElement* webrtc = nullptr;
  {
    std::lock_guard lock(internals->mutex);
    if (!internals->closing) webrtc = static_cast<GstElement*>(gst_object_ref(internals->webrtc));
  }
  if (webrtc == nullptr || answer == nullptr) {
    if (webrtc != nullptr) gst_object_unref(webrtc);
    if (answer != nullptr) gst_webrtc_session_description_free(answer);
    if (answer == nullptr) internals->SendError("create-answer failed");
    return;
  }
  g_signal_emit_by_name(webrtc, "set-local-description", answer, nullptr);
  gchar* text = gst_sdp_message_as_text(answer->sdp);
  std::string sdp = text;
  g_free(text);
  if (!internals->options.parameter_sets_in_band) {
    // The encoder's first picture brings them; it is under way by now.
    if (!internals->out_of_band.WaitForAll(std::chrono::seconds(5))) internals->SendError("no parameter sets to announce");
    sdp = internals->out_of_band.AddToAnswer(sdp, internals->payload_type.load());
  }
  internals->Send({{"type", "answer"}, {"answer", {{"type", "answer"}, {"sdp", sdp}}}});
  gst_webrtc_session_description_free(answer);
  gst_object_unref(webrtc);
}

void OnOfferSet(GstPromise* promise, gpointer data) {
  auto* internals = static_cast<Internals*>(data);
  const GstStructure* reply = gst_promise_get_reply(promise);
  const bool failed = reply != nullptr && gst_structure_has_field(reply, "error");
  gst_promise_unref(promise);
  if (failed) {
    internals->SendError("set-remote-description failed");
    return;
  }
  GstElement* webrtc = nullptr;
  {
    std::lock_guard lock(internals->mutex);
    if (internals->closing) return;
    internals->remote_set = true;
    webrtc = static_cast<GstElement*>(gst_object_ref(internals->webrtc));
  }
  internals->FlushCandidates();
  GstPromise* answer_promise = gst_promise_new_with_change_func(OnAnswerCreated, internals, nullptr);
  g_signal_emit_by_name(webrtc, "create-answer", nullptr, answer_promise);
  gst_object_unref(webrtc);
}

void OnIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  auto* internals = static_cast<Internals*>(data);
  std::string mid;
  {
    std::lock_guard lock(internals->mutex);
    if (internals->closing) return;
    if (mline < internals->mids.size()) mid = internals->mids[mline];
  }
  internals->Send({{"type", "candidate"},
                   {"candidate", {{"candidate", candidate}, {"sdpMid", mid}, {"sdpMLineIndex", mline}}}});
}

void OnMessageString(GstWebRTCDataChannel* channel, gchar* text, gpointer data) {
  auto* internals = static_cast<Internals*>(data);
  internals->control_messages.fetch_add(1);
  nlohmann::json message = nlohmann::json::parse(text != nullptr ? text : "", nullptr, false);
  if (message.is_object() && message.value("type", nlohmann::json()) == "ping") {
    internals->pings.fetch_add(1);
    g_signal_emit_by_name(channel, "send-string", "{\"type\":\"pong\"}");
  }
  if (internals->options.device) {
    if (auto reply = internals->options.device->OnControlText(text != nullptr ? text : "")) {
      g_signal_emit_by_name(channel, "send-string", reply->c_str());
    }
  }
  if (internals->options.picture) internals->options.picture->OnControlText(text != nullptr ? text : "");
  if (internals->options.all_devices && internals->options.all_devices != internals->options.device) {
    internals->options.all_devices->Record(text != nullptr ? text : "");
  }
  if (internals->options.device && internals->options.device->TakeHangUp(text != nullptr ? text : "")) {
    g_signal_emit_by_name(channel, "close");
  }
}

// The simulated phone's screen, painted over every frame.
// The phone turned: the source is asked for the other orientation, and the
// encoder starts over at the new size with a key frame.
void TurnPicture(Internals* internals, bool landscape) {
  internals->landscape_requested.store(landscape);
  const int long_side = std::max(internals->options.width, internals->options.height);
  const int short_side = std::min(internals->options.width, internals->options.height);
  GstElement* raw_caps = nullptr;
  {
    std::lock_guard lock(internals->mutex);
    if (internals->closing || internals->pipeline == nullptr) return;
    raw_caps = gst_bin_get_by_name(GST_BIN(internals->pipeline), "rawcaps");
  }
  if (raw_caps == nullptr) return;
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT,
                                      landscape ? long_side : short_side, "height", G_TYPE_INT,
                                      landscape ? short_side : long_side, "framerate", GST_TYPE_FRACTION,
                                      internals->options.fps, 1, nullptr);
  g_object_set(raw_caps, "caps", caps, nullptr);
  gst_caps_unref(caps);
  gst_object_unref(raw_caps);
}

void OnPictureCaps(GstElement*, GstCaps* caps, gpointer data) {
  auto* internals = static_cast<Internals*>(data);
  const GstStructure* structure = caps != nullptr && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
  int width = 0;
  int height = 0;
  if (structure == nullptr || !gst_structure_get_int(structure, "width", &width) ||
      !gst_structure_get_int(structure, "height", &height)) {
    return;
  }
  internals->picture_width.store(width);
  internals->picture_height.store(height);
}

void OnDrawPicture(GstElement*, cairo_t* cairo, guint64, guint64, gpointer data) {
  auto* internals = static_cast<Internals*>(data);
  const bool landscape = internals->options.picture->Landscape();
  if (landscape != internals->landscape_requested.load()) TurnPicture(internals, landscape);
  const int width = internals->picture_width.load();
  const int height = internals->picture_height.load();
  internals->options.picture->Draw(cairo, width > 0 ? width : internals->options.width,
                                   height > 0 ? height : internals->options.height);
}

void OnReadyState(GObject* object, GParamSpec*, gpointer data) {
  auto* internals = static_cast<Internals*>(data);
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(object, "ready-state", &state, nullptr);
  internals->control_open.store(state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN);
  if (state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED && internals->options.device) {
    internals->options.device->NoteChannelClosed();
  }
}

void OnDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
  auto* internals = static_cast<Internals*>(data);
  gchar* label = nullptr;
  g_object_get(channel, "label", &label, nullptr);
  const bool is_control = g_strcmp0(label, "control") == 0;
  g_free(label);
  if (!is_control) return;
  {
    std::lock_guard lock(internals->mutex);
    if (internals->closing) return;
    if (internals->control != nullptr) gst_object_unref(internals->control);
    internals->control = static_cast<GstWebRTCDataChannel*>(gst_object_ref(channel));
  }
  g_signal_connect(channel, "on-message-string", G_CALLBACK(OnMessageString), internals);
  g_signal_connect(channel, "notify::ready-state", G_CALLBACK(OnReadyState), internals);
  OnReadyState(G_OBJECT(channel), nullptr, internals);
}

GstPadProbeReturn CountEncodedFrame(GstPad*, GstPadProbeInfo*, gpointer data) {
  static_cast<Internals*>(data)->encoded_frames.fetch_add(1);
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn CountKeyFrameRequest(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event != nullptr && gst_event_has_name(event, "GstForceKeyUnit")) {
    static_cast<Internals*>(data)->key_frame_requests.fetch_add(1);
  }
  return GST_PAD_PROBE_OK;
}

// What one RTP packet carries: its picture's timestamp and whether it holds
// a key frame's slice or a parameter set. False when it is no RTP packet.
bool ReadPacket(GstBuffer* buffer, uint32_t* timestamp, bool* key, bool* slice) {
  GstMapInfo map;
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return false;
  bool ok = false;
  const uint8_t* data = map.data;
  if (map.size >= 12) {
    *timestamp = (uint32_t{data[4]} << 24) | (uint32_t{data[5]} << 16) | (uint32_t{data[6]} << 8) | data[7];
    size_t offset = 12 + 4 * size_t{data[0] & 0x0fu};
    if ((data[0] & 0x10) != 0 && map.size >= offset + 4) {
      offset += 4 + 4 * ((size_t{data[offset + 2]} << 8) | data[offset + 3]);
    }
    if (map.size >= offset + 3) {
      int type = (data[offset] >> 1) & 0x3f;
      if (type == 49) type = data[offset + 2] & 0x3f;                             // fragment
      if (type == 48 && map.size >= offset + 5) type = (data[offset + 4] >> 1) & 0x3f;  // aggregate
      *key = (type >= 16 && type <= 23) || (type >= 32 && type <= 34);
      *slice = type < 32;
      ok = true;
    }
  }
  gst_buffer_unmap(buffer, &map);
  return ok;
}

bool NextPacketIsLost(Internals* internals, GstBuffer* buffer) {
  const int number = internals->rtp_packets.fetch_add(1) + 1;
  const int first = internals->options.drop_after_packets + 1;
  bool lost = number >= first && number < first + internals->options.drop_packets;
  uint32_t timestamp = 0;
  bool key = false;
  bool slice = false;
  const bool readable = internals->options.record_sent_pictures && ReadPacket(buffer, &timestamp, &key, &slice);
  {
    std::lock_guard lock(internals->sent_mutex);
    if (!lost && internals->options.drop_percent > 0) {
      lost = std::uniform_real_distribution<double>(0, 100)(internals->loss_random) < internals->options.drop_percent;
    }
    if (readable) {
      auto& pictures = internals->sent_pictures;
      if (pictures.empty() || pictures.back().rtp_timestamp != timestamp) {
        pictures.push_back(WebRtcPeer::SentPicture{timestamp, false, 0, 0});
      }
      pictures.back().key = pictures.back().key || key;
      ++pictures.back().packets;
      if (lost && slice) ++pictures.back().dropped;
    }
  }
  if (lost) internals->dropped_packets.fetch_add(1);
  return lost;
}

// The payloader pushes single packets and lists of them.
GstPadProbeReturn DropPackets(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* internals = static_cast<Internals*>(data);
  if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) == 0) {
    return NextPacketIsLost(internals, GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
  }
  GstBufferList* list = gst_buffer_list_make_writable(gst_pad_probe_info_get_buffer_list(info));
  for (guint i = 0; i < gst_buffer_list_length(list);) {
    if (NextPacketIsLost(internals, gst_buffer_list_get(list, i))) {
      gst_buffer_list_remove(list, i, 1);
    } else {
      ++i;
    }
  }
  GST_PAD_PROBE_INFO_DATA(info) = list;
  return gst_buffer_list_length(list) == 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

GstBusSyncReply RecordBusError(GstBus*, GstMessage* message, gpointer data) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    auto* internals = static_cast<Internals*>(data);
    std::lock_guard lock(internals->mutex);
    internals->last_error = error != nullptr ? error->message : "pipeline error";
    g_clear_error(&error);
  }
  return GST_BUS_PASS;
}

// libnice would gather on every interface; the stand-in stays on loopback.
void PinIceToLoopback(GstElement* webrtc) {
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (ice == nullptr) return;
  NiceAgent* agent = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr) {
    g_object_get(ice, "agent", &agent, nullptr);
  }
  if (agent != nullptr) {
    NiceAddress address;
    nice_address_init(&address);
    nice_address_set_from_string(&address, "127.0.0.1");
    nice_agent_add_local_address(agent, &address);
    g_object_unref(agent);
  }
  g_object_unref(ice);
}

}  // namespace

bool WebRtcPeer::Internals::BuildPipeline(int payload_type) {
  // A phone already on its side streams landscape from its first frame.
  if (options.picture && options.picture->Landscape() != (options.width > options.height)) {
    std::swap(options.width, options.height);
  }
  landscape_requested.store(options.width > options.height);
  const WebRtcPeerOptions& o = options;
  // Fixed in the caps, so that the answer announces the SSRC the payloader
  // really uses (else webrtcbin may answer before the caps are known, and the
  // client gets media for an SSRC it was never told about).
  const std::string ssrc = std::to_string(g_random_int_range(1, G_MAXINT32));
  const std::string caps = "video/x-raw,format=I420,width=" + std::to_string(o.width) +
                           ",height=" + std::to_string(o.height) + ",framerate=" + std::to_string(o.fps) + "/1";
  // A simulated phone draws itself over a plain background; else a moving ball.
  const std::string source =
      options.picture ? "videotestsrc is-live=true pattern=solid-color foreground-color=0xff1b2332 ! "
                        "capsfilter name=rawcaps caps=\"video/x-raw,format=BGRx,width=" + std::to_string(o.width) +
                            ",height=" + std::to_string(o.height) + ",framerate=" + std::to_string(o.fps) +
                            "/1\" ! cairooverlay name=picture ! videoconvert ! video/x-raw,format=I420"
                      : "videotestsrc is-live=true pattern=ball background-color=" +
                            std::to_string(o.background_argb) + " foreground-color=" +
                            std::to_string(o.foreground_argb) + " ! " + caps;
  // Reordered pictures need a lookahead at least as deep as their run.
  // The payloader puts parameter sets before IDR pictures only; a CRA key
  // frame must bring its own, or the receiver never counts it as a key frame.
  std::string x265_options = o.open_gop ? "open-gop=1:repeat-headers=1" : "open-gop=0";
  if (o.bframes > 0) {
    x265_options += ":bframes=" + std::to_string(o.bframes) + ":rc-lookahead=" + std::to_string(o.bframes + 1);
  }
  if (o.single_thread_encoder) x265_options += ":pools=none:frame-threads=1:lookahead-threads=0";
  const std::string description =
      "webrtcbin name=wb bundle-policy=max-bundle latency=50 " + source +
      " ! queue max-size-buffers=2 leaky=downstream"
      " ! x265enc name=enc tune=zerolatency speed-preset=ultrafast key-int-max=" + std::to_string(o.key_int_max) +
      " bitrate=" + std::to_string(o.bitrate_kbps) + " option-string=" + x265_options +
      " ! video/x-h265,profile=main ! rtph265pay name=pay config-interval=-1 aggregate-mode=none mtu=1200 ssrc=" + ssrc +
      " ! application/x-rtp,media=video,encoding-name=H265,clock-rate=90000,payload=" +
      std::to_string(payload_type) + ",ssrc=(uint)" + ssrc + " ! wb.";
  GError* error = nullptr;
  GstElement* built = nullptr;
  if (payload_type < 0) {
    // An offer without video (a device driven without being watched) gets
    // the control channel alone.
    built = gst_pipeline_new(nullptr);
    GstElement* alone = gst_element_factory_make("webrtcbin", "wb");
    g_object_set(alone, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 50, nullptr);
    gst_bin_add(GST_BIN(built), alone);
  } else {
    built = gst_parse_launch(description.c_str(), &error);
  }
  if (built == nullptr || error != nullptr) {
    SendError(std::string("pipeline failed: ") + (error != nullptr ? error->message : "unknown"));
    g_clear_error(&error);
    if (built != nullptr) gst_object_unref(built);
    return false;
  }
  if (GstElement* picture = gst_bin_get_by_name(GST_BIN(built), "picture")) {
    g_signal_connect(picture, "draw", G_CALLBACK(OnDrawPicture), this);
    g_signal_connect(picture, "caps-changed", G_CALLBACK(OnPictureCaps), this);
    gst_object_unref(picture);
  }
  if (payload_type >= 0 &&
      !ApplyPacketization(built, o.aggregate_mode, o.parameter_sets_in_band ? nullptr : &out_of_band)) {
    SendError("unknown aggregate mode: " + o.aggregate_mode);
    gst_object_unref(built);
    return false;
  }
  GstElement* bin = gst_bin_get_by_name(GST_BIN(built), "wb");
  g_signal_connect(bin, "on-ice-candidate", G_CALLBACK(OnIceCandidate), this);
  g_signal_connect(bin, "on-data-channel", G_CALLBACK(OnDataChannel), this);
  PinIceToLoopback(bin);
  if (GstElement* encoder = gst_bin_get_by_name(GST_BIN(built), "enc")) {
    GstPad* pad = gst_element_get_static_pad(encoder, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CountEncodedFrame, this, nullptr);
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, CountKeyFrameRequest, this, nullptr);
    gst_object_unref(pad);
    gst_object_unref(encoder);
  }
  if (options.drop_packets > 0 || options.drop_percent > 0 || options.record_sent_pictures) {
    if (GstElement* payloader = gst_bin_get_by_name(GST_BIN(built), "pay")) {
      GstPad* pad = gst_element_get_static_pad(payloader, "src");
      gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                        DropPackets, this, nullptr);
      gst_object_unref(pad);
      gst_object_unref(payloader);
    }
  }
  if (options.nack) {
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(bin, "get-transceiver", 0, &transceiver);
    if (transceiver != nullptr) {
      g_object_set(transceiver, "do-nack", TRUE, nullptr);
      gst_object_unref(transceiver);
    }
  }
  GstBus* bus = gst_element_get_bus(built);
  gst_bus_set_sync_handler(bus, RecordBusError, this, nullptr);
  gst_object_unref(bus);
  {
    std::lock_guard lock(mutex);
    pipeline = built;
    webrtc = bin;
  }
  gst_element_set_state(built, GST_STATE_PLAYING);
  return true;
}

void WebRtcPeer::Internals::HandleOffer(const nlohmann::json& message) {
  const nlohmann::json offer = message.value("offer", nlohmann::json::object());
  if (!offer.is_object() || !offer.value("sdp", nlohmann::json()).is_string()) {
    SendError("offer without sdp");
    return;
  }
  {
    std::lock_guard lock(mutex);
    if (offer_taken || closing) return;
    offer_taken = true;
  }
  const std::string text = offer["sdp"].get<std::string>();
  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new_from_text(text.c_str(), &sdp);
  std::vector<std::string> offer_mids;
  const int payload_type = sdp != nullptr ? H265PayloadType(sdp, &offer_mids) : -1;
  if (sdp == nullptr || payload_type > 127 || (payload_type < 0 && OffersVideo(sdp))) {
    if (sdp != nullptr) gst_sdp_message_free(sdp);
    SendError("offer has no H265 video");
    return;
  }
  this->payload_type.store(payload_type);
  {
    std::lock_guard lock(mutex);
    mids = offer_mids;
  }
  if (!BuildPipeline(payload_type)) {
    gst_sdp_message_free(sdp);
    return;
  }
  GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
  GstPromise* promise = gst_promise_new_with_change_func(OnOfferSet, this, nullptr);
  g_signal_emit_by_name(webrtc, "set-remote-description", description, promise);
  gst_webrtc_session_description_free(description);
}

void WebRtcPeer::Internals::HandleCandidate(const nlohmann::json& message) {
  const nlohmann::json object = message.value("candidate", nlohmann::json::object());
  if (!object.is_object()) return;
  const nlohmann::json text = object.value("candidate", nlohmann::json());
  const nlohmann::json index = object.value("sdpMLineIndex", nlohmann::json(0));
  if (!text.is_string() || !index.is_number_unsigned()) return;
  const std::string candidate = text.get<std::string>();
  if (!IsLoopbackCandidate(candidate)) return;  // nothing but 127.0.0.1 and ::1
  const guint mline = index.get<guint>();
  GstElement* target = nullptr;
  {
    std::lock_guard lock(mutex);
    if (closing || mline >= std::max<size_t>(mids.size(), 1)) return;
    if (!remote_set) {
      pending_candidates.emplace_back(mline, candidate);
      return;
    }
    target = static_cast<GstElement*>(gst_object_ref(webrtc));
  }
  g_signal_emit_by_name(target, "add-ice-candidate", mline, candidate.c_str());
  gst_object_unref(target);
}

void WebRtcPeer::Internals::FlushCandidates() {
  std::vector<std::pair<guint, std::string>> queued;
  GstElement* target = nullptr;
  {
    std::lock_guard lock(mutex);
    if (closing || webrtc == nullptr) return;
    queued.swap(pending_candidates);
    target = static_cast<GstElement*>(gst_object_ref(webrtc));
  }
  for (const auto& [mline, candidate] : queued) {
    g_signal_emit_by_name(target, "add-ice-candidate", mline, candidate.c_str());
  }
  gst_object_unref(target);
}

WebRtcPeer::WebRtcPeer(EdgeSendText send, WebRtcPeerOptions options) : internals_(std::make_unique<Internals>()) {
  internals_->send = std::move(send);
  internals_->options = options;
  internals_->loss_random.seed(options.drop_seed);
  if (!internals_->options.device) internals_->options.device = std::make_shared<DeviceControlState>();
}

std::unique_ptr<WebRtcPeer> WebRtcPeer::Create(EdgeSendText send, WebRtcPeerOptions options, std::string* error) {
  std::call_once(g_gst_init, [] { gst_init(nullptr, nullptr); });
  std::vector<const char*> elements = {"webrtcbin", "x265enc", "rtph265pay", "videotestsrc"};
  if (options.picture) elements.insert(elements.end(), {"cairooverlay", "videoconvert"});
  for (const char* element : elements) {
    GstElementFactory* factory = gst_element_factory_find(element);
    if (factory == nullptr) {
      if (error != nullptr) *error = std::string("GStreamer element missing: ") + element;
      return nullptr;
    }
    gst_object_unref(factory);
  }
  return std::unique_ptr<WebRtcPeer>(new WebRtcPeer(std::move(send), options));
}

WebRtcPeer::~WebRtcPeer() {
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  GstWebRTCDataChannel* control = nullptr;
  {
    std::lock_guard lock(internals_->mutex);
    internals_->closing = true;
    pipeline = internals_->pipeline;
    webrtc = internals_->webrtc;
    control = internals_->control;
    internals_->pipeline = nullptr;
    internals_->webrtc = nullptr;
    internals_->control = nullptr;
  }
  // Stopping the pipeline ends its streaming threads and webrtcbin's own.
  if (pipeline != nullptr) gst_element_set_state(pipeline, GST_STATE_NULL);
  if (control != nullptr) {
    g_signal_handlers_disconnect_by_data(control, internals_.get());
    gst_object_unref(control);
  }
  if (webrtc != nullptr) {
    g_signal_handlers_disconnect_by_data(webrtc, internals_.get());
    gst_object_unref(webrtc);
  }
  if (pipeline != nullptr) {
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
  }
}

void WebRtcPeer::OnText(const std::string& text) {
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  try {
    const nlohmann::json type = message.value("type", nlohmann::json());
    if (type == "offer") {
      internals_->HandleOffer(message);
    } else if (type == "candidate") {
      internals_->HandleCandidate(message);
    }
  } catch (const nlohmann::json::exception& error) {
    internals_->SendError(std::string("bad message: ") + error.what());
  }
}

bool WebRtcPeer::SendControlText(const std::string& text) {
  GstWebRTCDataChannel* channel = nullptr;
  {
    std::lock_guard lock(internals_->mutex);
    if (internals_->closing || internals_->control == nullptr) return false;
    channel = static_cast<GstWebRTCDataChannel*>(gst_object_ref(internals_->control));
  }
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(channel, "ready-state", &state, nullptr);
  const bool open = state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
  if (open) g_signal_emit_by_name(channel, "send-string", text.c_str());
  gst_object_unref(channel);
  return open;
}

int WebRtcPeer::PingsReceived() const { return internals_->pings.load(); }
int WebRtcPeer::ControlMessagesReceived() const { return internals_->control_messages.load(); }
bool WebRtcPeer::ControlChannelOpen() const { return internals_->control_open.load(); }
int WebRtcPeer::EncodedFrames() const { return internals_->encoded_frames.load(); }
int WebRtcPeer::KeyFrameRequests() const { return internals_->key_frame_requests.load(); }
int WebRtcPeer::DroppedPackets() const { return internals_->dropped_packets.load(); }

std::vector<WebRtcPeer::SentPicture> WebRtcPeer::SentPictures() const {
  std::lock_guard lock(internals_->sent_mutex);
  return internals_->sent_pictures;
}
int WebRtcPeer::PayloadType() const { return internals_->payload_type.load(); }

std::string WebRtcPeer::LastError() const {
  std::lock_guard lock(internals_->mutex);
  return internals_->last_error;
}

EdgeSessionHandlerFactory MakeWebRtcPeerFactory(WebRtcPeerOptions options) {
  return [options](const EdgeSessionInfo&, EdgeSendText send) -> std::unique_ptr<EdgeSessionHandler> {
    return WebRtcPeer::Create(std::move(send), options);
  };
}

}  // namespace velmora::local_service
