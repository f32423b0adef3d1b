#include "vykrtc/h265/h265_decoder.h"

#include <api/video/video_frame.h>
#include <modules/video_coding/include/video_error_codes.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
}

#include "vykrtc/environment.h"
#include "vykrtc/h265/access_unit.h"
#include "vykrtc/h265/decoded_picture_buffer.h"
#include "vykrtc/h265/ffmpeg_handles.h"
#include "vykrtc/h265/nal_units.h"

namespace vykrtc::internal {
namespace {

// Decoded pictures remembered as possible references; more than any stream
// may keep (the DPB holds at most 16).
constexpr size_t kRememberedPictures = 32;

// What the decoder knew about a picture when it went into FFmpeg, found again
// by its packet's pts (the RTP timestamp) when the picture comes out, which
// with reordered (B) pictures is not the order they went in.
struct PendingPicture {
  uint32_t rtp_timestamp = 0;
  int64_t capture_time_ms = 0;
  webrtc::VideoRotation rotation = webrtc::kVideoRotation_0;
  int32_t poc = 0;
  int32_t slice_type = -1;
  uint32_t requested_refs = 0;
  uint32_t requested_before = 0;
  uint32_t requested_after = 0;
  uint32_t refs = 0;
  std::optional<int32_t> requested_poc;
  std::optional<int32_t> resolved_poc;
  bool irap = false;
  bool idr = false;
};

std::string StreamChangeText(const char* prefix, const H265StreamInfo& old_info,
                             const H265StreamInfo& new_info) {
  return std::string(prefix) + std::to_string(old_info.width) + "x" + std::to_string(old_info.height) +
         ":main10=" + (old_info.main10 ? "1" : "0") + ":new=" + std::to_string(new_info.width) + "x" +
         std::to_string(new_info.height) + ":main10=" + (new_info.main10 ? "1" : "0");
}

bool IsBla(int type) { return type >= kNalBlaWLp && type <= kNalBlaNLp; }
bool IsCra(int type) { return type == kNalCra; }
bool IsRasl(int type) { return type == kNalRaslN || type == kNalRaslR; }

class SystemH265Decoder : public webrtc::VideoDecoder {
 public:
  SystemH265Decoder(PlatformH265BackendKind kind, std::string device_path,
                    std::shared_ptr<PlatformH265DecoderDebugState> debug,
                    std::shared_ptr<PlatformVideoInteropState> interop)
      : kind_(kind),
        device_path_(std::move(device_path)),
        debug_(std::move(debug)),
        interop_(std::move(interop)),
        active_kind_(kind) {}

  ~SystemH265Decoder() override { ReleaseBackend(); }

  bool Configure(const Settings& /*settings*/) override {
    configured_ = true;
    ResetStream();
    if (debug_) debug_->NoteConfigured();
    return true;
  }

  int32_t Decode(const webrtc::EncodedImage& image, bool /*missing_frames*/,
                 int64_t /*render_time_ms*/) override {
    const int32_t result = DecodeAccessUnit(image);
    // WebRTC forgets every picture it waits for when a call does not return
    // OK; so does the decoder, or later pictures would be paired with
    // timestamps WebRTC no longer knows and be dropped.
    if (result != WEBRTC_VIDEO_CODEC_OK) webrtc_order_.clear();
    return result;
  }

  int32_t RegisterDecodeCompleteCallback(webrtc::DecodedImageCallback* callback) override {
    callback_ = callback;
    return WEBRTC_VIDEO_CODEC_OK;
  }

  int32_t Release() override {
    configured_ = false;
    callback_ = nullptr;
    ResetStream();
    if (debug_) debug_->NoteReleased();
    return WEBRTC_VIDEO_CODEC_OK;
  }

  DecoderInfo GetDecoderInfo() const override {
    DecoderInfo info;
    info.implementation_name = kSystemH265DecoderName;
    info.is_hardware_accelerated = active_kind_ == PlatformH265BackendKind::kVaapiVideo;
    return info;
  }

  const char* ImplementationName() const override { return kSystemH265DecoderName; }

 private:
  void Note(std::string text) {
    if (debug_) debug_->NoteEvent(std::move(text));
  }
  static AVPixelFormat PickFormat(AVCodecContext* context, const AVPixelFormat* formats);
  void FallBackToSoftware(const std::string& reason);
  int32_t DecodeAccessUnit(const webrtc::EncodedImage& image);
  bool SetUp(const H265StreamInfo& info);
  void ReleaseBackend();
  void ResetStream();
  int32_t DecodePicture(const webrtc::EncodedImage& image);
  int32_t ReceiveFrames();
  int32_t Emit(AVFrame* decoded);
  void DrainBackend();

  const PlatformH265BackendKind kind_;
  const std::string device_path_;  // the render node the probe asked
  const std::shared_ptr<PlatformH265DecoderDebugState> debug_;
  const std::shared_ptr<PlatformVideoInteropState> interop_;
  // What really decodes: VA-API falls back to software when the hardware
  // does not start, and says so.
  PlatformH265BackendKind active_kind_;
  bool configured_ = false;
  webrtc::DecodedImageCallback* callback_ = nullptr;

  // Back end; the device outlives the context that refers to it.
  BufferRefPtr hw_device_;
  CodecContextPtr context_;
  PacketPtr packet_;
  FramePtr frame_;
  std::vector<uint8_t> input_;  // the access unit with FFmpeg's zero padding
  H265StreamInfo stream_info_;

  ParameterSetCache cache_;
  PocState poc_state_;
  std::deque<int32_t> decoded_pocs_;  // pictures FFmpeg holds as possible references
  std::deque<PendingPicture> pending_;
  // RTP timestamps of the access units WebRTC handed in and still waits a
  // picture for, in decoding order. WebRTC matches a decoded picture to the
  // oldest of these and drops every older one, so pictures that come out in
  // display order are handed over under these timestamps, in this order.
  std::deque<uint32_t> webrtc_order_;
  // The next CRA starts a coded video sequence (decoding starts or restarts
  // there): after set-up and after a picture was refused.
  bool at_sequence_start_ = true;
  // RASL pictures of the IRAP picture decoding started at refer to pictures
  // this decoder never had: they are skipped. So are those of a CRA that
  // WebRTC skipped ahead to, once one of them lacks a reference.
  bool skip_rasl_ = false;
  uint64_t frame_id_ = 0;
};

bool SystemH265Decoder::SetUp(const H265StreamInfo& info) {
  stream_info_ = info;
  const AVCodec* codec = avcodec_find_decoder_by_name("hevc");
  if (codec == nullptr) {
    Note("ffmpeg_decoder_missing");
    return false;
  }
  CodecContextPtr context(avcodec_alloc_context3(codec));
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!context || !packet || !frame) {
    Note("ffmpeg_alloc_failed");
    return false;
  }
  // One thread for every stream. Frame threads would hold each picture back
  // until the next access unit arrives, a frame interval on a live screen;
  // slice threads share a picture only along wavefront rows, and there their
  // hand-offs cost two to three times the CPU per frame and added latency on
  // the live clips at 720x1280 and 1080x1920 (bench/h265_decode_bench.cc).
  context->thread_count = 1;
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context->opaque = this;
  if (active_kind_ == PlatformH265BackendKind::kVaapiVideo) {
    AVBufferRef* device = nullptr;
    const int result = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI,
                                              device_path_.empty() ? nullptr : device_path_.c_str(), nullptr, 0);
    if (result < 0) {
      FallBackToSoftware("vaapi_device_failed:" + device_path_ + ":" + FormatHex(result));
    } else {
      hw_device_.reset(device);
      context->hw_device_ctx = av_buffer_ref(hw_device_.get());
      context->get_format = PickFormat;
    }
  }
  const int result = avcodec_open2(context.get(), codec, nullptr);
  if (result < 0) {
    Note("ffmpeg_open_failed:" + FormatHex(result));
    hw_device_.reset();
    return false;
  }
  context_ = std::move(context);
  packet_ = std::move(packet);
  frame_ = std::move(frame);
  at_sequence_start_ = true;
  Note(std::string(active_kind_ == PlatformH265BackendKind::kVaapiVideo ? "vaapi" : "ffmpeg") +
       "_decoder_ready:threads=1:size=" + std::to_string(info.width) + "x" +
       std::to_string(info.height));
  return true;
}

// FFmpeg offers the formats again without VA-API when the hardware would not
// start; the picture is then decoded in software, which must not pass for
// hardware decoding.
AVPixelFormat SystemH265Decoder::PickFormat(AVCodecContext* context, const AVPixelFormat* formats) {
  for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
    if (*f == AV_PIX_FMT_VAAPI) return *f;
  }
  static_cast<SystemH265Decoder*>(context->opaque)->FallBackToSoftware("vaapi_not_offered_by_ffmpeg");
  return formats[0];
}

void SystemH265Decoder::FallBackToSoftware(const std::string& reason) {
  if (active_kind_ != PlatformH265BackendKind::kVaapiVideo) return;
  active_kind_ = PlatformH265BackendKind::kFfmpegSoftware;
  Note("vaapi_fallback_to_ffmpeg_software:" + reason);
  if (debug_) debug_->NoteSoftwareFallback(reason);
}

void SystemH265Decoder::ReleaseBackend() {
  context_.reset();
  hw_device_.reset();
  packet_.reset();
  frame_.reset();
  pending_.clear();
}

void SystemH265Decoder::ResetStream() {
  ReleaseBackend();
  stream_info_ = {};
  cache_ = {};
  poc_state_ = {};
  decoded_pocs_.clear();
  webrtc_order_.clear();
  at_sequence_start_ = true;
  skip_rasl_ = false;
}

// Pictures still waiting for their display turn belong to the old stream:
// they are delivered before the decoder is rebuilt.
void SystemH265Decoder::DrainBackend() {
  if (!context_) return;
  if (avcodec_send_packet(context_.get(), nullptr) >= 0) ReceiveFrames();
}

int32_t SystemH265Decoder::DecodeAccessUnit(const webrtc::EncodedImage& image) {
  if (!configured_) {
    Note("decode_before_configure");
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  if (debug_) debug_->CountDecodeCall();
  if (callback_ == nullptr) {
    Note("decode_without_callback");
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  if (kind_ != PlatformH265BackendKind::kFfmpegSoftware && kind_ != PlatformH265BackendKind::kVaapiVideo) {
    Note("backend_unavailable");
    return WEBRTC_VIDEO_CODEC_NO_OUTPUT;
  }
  const std::optional<H265StreamInfo> info =
      ReadStreamInfo(image.data(), image.size(), image._encodedWidth, image._encodedHeight);
  if (!context_) {
    if (!info) {
      Note("ffmpeg_stream_info_unavailable");
      return WEBRTC_VIDEO_CODEC_NO_OUTPUT;
    }
    if (!SetUp(*info)) return WEBRTC_VIDEO_CODEC_NO_OUTPUT;
  } else if (info && !(*info == stream_info_)) {
    Note(StreamChangeText("ffmpeg_stream_reconfigure:old=", stream_info_, *info));
    DrainBackend();
    ReleaseBackend();
    if (!SetUp(*info)) return WEBRTC_VIDEO_CODEC_NO_OUTPUT;
  }
  return DecodePicture(image);
}

int32_t SystemH265Decoder::DecodePicture(const webrtc::EncodedImage& image) {
  const uint8_t* data = image.data();
  const size_t size = image.size();
  AccessUnitInfo record = ScanAccessUnit(data, size);
  MergeParameterSets(record, cache_);
  CompleteFirstSliceInfo(data, size, record);
  const bool irap = record.Irap();
  const bool idr = record.Idr();
  const int32_t nal_type = record.first_slice_nal_type ? *record.first_slice_nal_type : -1;
  if (debug_) {
    debug_->NoteFrame(image._frameType == webrtc::VideoFrameType::kVideoFrameKey, nal_type, irap, idr,
                      size, image.Timestamp());
  }
  if (record.slices.empty()) {
    Note("access_unit_without_slices");
    return WEBRTC_VIDEO_CODEC_NO_OUTPUT;
  }
  // Only a picture that starts a coded video sequence forgets the pictures
  // before it: the leading pictures of a CRA in the middle of the stream
  // still refer to them.
  const bool starts_sequence = idr || IsBla(nal_type) || (IsCra(nal_type) && at_sequence_start_);
  if (irap) skip_rasl_ = starts_sequence;
  if (IsRasl(nal_type) && skip_rasl_) {
    Note("rasl_skipped:rtp=" + std::to_string(image.Timestamp()));
    return WEBRTC_VIDEO_CODEC_OK;
  }
  if (starts_sequence) {
    poc_state_.valid = false;
    poc_state_.previous_lsb = 0;
    poc_state_.previous_msb = 0;
    decoded_pocs_.clear();
  }
  const PocResult poc = ComputePoc(record, poc_state_);
  const RequestedReferences requested = CollectRequestedReferences(record, poc.poc);
  PendingPicture picture;
  picture.rtp_timestamp = image.Timestamp();
  picture.capture_time_ms = image.capture_time_ms_;
  picture.rotation = image.rotation_;
  picture.poc = poc.poc;
  picture.slice_type = record.slice_header && record.slice_header->slice_type
                           ? static_cast<int32_t>(*record.slice_header->slice_type)
                           : -1;
  picture.requested_refs = static_cast<uint32_t>(requested.pocs.size());
  picture.requested_before = static_cast<uint32_t>(requested.num_before);
  picture.requested_after = static_cast<uint32_t>(requested.num_after);
  picture.irap = irap;
  picture.idr = idr;
  if (!requested.pocs.empty()) picture.requested_poc = requested.pocs.front();
  std::string missing;
  for (int32_t ref : requested.pocs) {
    if (std::find(decoded_pocs_.begin(), decoded_pocs_.end(), ref) != decoded_pocs_.end()) {
      ++picture.refs;
      if (!picture.resolved_poc) picture.resolved_poc = ref;
    } else {
      missing += (missing.empty() ? "" : ",") + std::to_string(ref);
    }
  }
  if (IsRasl(nal_type) && !missing.empty()) {
    // WebRTC counts a CRA as a key frame: when the pictures before it come
    // late or not at all, it skips ahead to the CRA and leaves them out. Its
    // leading pictures then lack their references, as when decoding starts
    // there; no later picture refers to them, so they are skipped, and
    // asking for a key frame would only lose the pictures after the CRA too.
    skip_rasl_ = true;
    Note("rasl_skipped:rtp=" + std::to_string(image.Timestamp()) + ":missing=" + missing);
    return WEBRTC_VIDEO_CODEC_OK;
  }
  if (!irap && !missing.empty()) {
    // Decoding would show a picture built on a reference that never arrived;
    // the error makes WebRTC ask the sender for a key frame at once.
    if (debug_) debug_->CountReferenceMiss();
    Note("reference_miss_request_key_frame:poc=" + std::to_string(poc.poc) + ":missing=" + missing);
    at_sequence_start_ = true;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }

  input_.assign(data, data + size);
  input_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  packet_->data = input_.data();
  packet_->size = static_cast<int>(size);
  packet_->pts = image.Timestamp();
  pending_.push_back(picture);
  if (pending_.size() > kRememberedPictures) pending_.pop_front();  // pictures FFmpeg never gave back
  webrtc_order_.push_back(image.Timestamp());
  if (webrtc_order_.size() > kRememberedPictures) webrtc_order_.pop_front();
  int32_t result = WEBRTC_VIDEO_CODEC_OK;
  int sent = avcodec_send_packet(context_.get(), packet_.get());
  if (sent == AVERROR(EAGAIN)) {
    // Finished pictures must leave before FFmpeg takes more input.
    result = ReceiveFrames();
    sent = avcodec_send_packet(context_.get(), packet_.get());
  }
  packet_->data = nullptr;
  packet_->size = 0;
  if (sent < 0) {
    pending_.pop_back();
    Note("ffmpeg_send_packet_failed:" + FormatHex(sent));
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  at_sequence_start_ = false;
  UpdatePocState(poc, poc_state_);
  decoded_pocs_.push_back(poc.poc);
  if (decoded_pocs_.size() > kRememberedPictures) decoded_pocs_.pop_front();
  const int32_t received = ReceiveFrames();
  return result != WEBRTC_VIDEO_CODEC_OK ? result : received;
}

int32_t SystemH265Decoder::ReceiveFrames() {
  int32_t result = WEBRTC_VIDEO_CODEC_OK;
  for (;;) {
    const int received = avcodec_receive_frame(context_.get(), frame_.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
    if (received < 0) {
      Note("ffmpeg_receive_frame_failed:" + FormatHex(received));
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
    if (Emit(frame_.get()) != WEBRTC_VIDEO_CODEC_OK) result = WEBRTC_VIDEO_CODEC_ERROR;
    av_frame_unref(frame_.get());
  }
  return result;
}

int32_t SystemH265Decoder::Emit(AVFrame* decoded) {
  PendingPicture picture;
  const uint32_t rtp = static_cast<uint32_t>(decoded->pts);
  // Only this picture's own record goes: the records of pictures decoded
  // after it but shown before it are still to come.
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [rtp](const PendingPicture& p) { return p.rtp_timestamp == rtp; });
  if (it != pending_.end()) {
    picture = *it;
    pending_.erase(it);
  } else {
    picture.rtp_timestamp = rtp;
  }
  uint32_t webrtc_timestamp = picture.rtp_timestamp;
  if (!webrtc_order_.empty()) {
    webrtc_timestamp = webrtc_order_.front();
    webrtc_order_.pop_front();
  }
  if (active_kind_ == PlatformH265BackendKind::kVaapiVideo && decoded->format != AV_PIX_FMT_VAAPI) {
    FallBackToSoftware("ffmpeg_decoded_in_software");
  }
  FramePtr downloaded;
  if (decoded->format == AV_PIX_FMT_VAAPI) {
    // The presenters read pictures from memory; a GPU surface has to come down.
    downloaded.reset(av_frame_alloc());
    if (!downloaded || av_hwframe_transfer_data(downloaded.get(), decoded, 0) < 0) {
      Note("vaapi_transfer_failed");
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
    downloaded->pts = decoded->pts;
    decoded = downloaded.get();
  }
  DecodedVideoFrame record;
  record.width = decoded->width;
  record.height = decoded->height;
  record.rotation = static_cast<int32_t>(picture.rotation);
  record.pixel_format = decoded->format;
  record.timestamp_us = picture.capture_time_ms * 1000;
  record.rtp_timestamp = picture.rtp_timestamp;
  record.poc = picture.poc;
  record.slice_type = picture.slice_type;
  record.requested_refs = picture.requested_refs;
  record.requested_before = picture.requested_before;
  record.requested_after = picture.requested_after;
  record.refs = picture.refs;
  record.requested_poc = picture.requested_poc;
  record.resolved_poc = picture.resolved_poc;
  record.irap = picture.irap;
  record.idr = picture.idr;
  record.frame_id = ++frame_id_;
  record.picture = ShareFrame(decoded);
  if (!record.picture) return WEBRTC_VIDEO_CODEC_MEMORY;
  webrtc::VideoFrame frame = webrtc::VideoFrame::Builder()
                                 .set_video_frame_buffer(rtc::make_ref_counted<DecodedPictureBuffer>(std::move(record)))
                                 .set_timestamp_rtp(webrtc_timestamp)
                                 .set_timestamp_us(picture.capture_time_ms * 1000)
                                 .set_rotation(picture.rotation)
                                 .build();
  if (callback_ == nullptr) return WEBRTC_VIDEO_CODEC_ERROR;
  return callback_->Decoded(frame) == 0 ? WEBRTC_VIDEO_CODEC_OK : WEBRTC_VIDEO_CODEC_ERROR;
}

}  // namespace

std::unique_ptr<webrtc::VideoDecoder> CreateSystemH265Decoder(
    PlatformH265BackendKind kind, std::string device_path,
    std::shared_ptr<PlatformH265DecoderDebugState> debug_state,
    std::shared_ptr<PlatformVideoInteropState> interop_state) {
  return std::make_unique<SystemH265Decoder>(kind, std::move(device_path), std::move(debug_state),
                                             std::move(interop_state));
}

}  // namespace vykrtc::internal
