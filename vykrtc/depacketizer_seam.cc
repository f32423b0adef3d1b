// The link seam that puts our H.265 depacketizer into the WebRTC library's
// receive path.
//
// The library makes every RTP depacketizer through the free function
// webrtc::CreateVideoRtpDepacketizer(VideoCodecType), which it declares in
// modules/rtp_rtcp/source/create_video_rtp_depacketizer.h and defines in an
// archive member of its own that holds nothing else. Defining the function
// here takes the library's place: the linker resolves the library's calls to
// this definition and never pulls that member in. For that, this object must
// be linked before the library is searched; the runtime's start-up calls
// AttachH265StreamDirectory, defined here, so any program that starts a
// runtime links this object. For H.265 the function returns ours; every
// other codec gets exactly what the library's own definition gives.

#include <modules/rtp_rtcp/source/create_video_rtp_depacketizer.h>
#include <modules/rtp_rtcp/source/video_rtp_depacketizer_av1.h>
#include <modules/rtp_rtcp/source/video_rtp_depacketizer_generic.h>
#include <modules/rtp_rtcp/source/video_rtp_depacketizer_h264.h>
#include <modules/rtp_rtcp/source/video_rtp_depacketizer_vp8.h>
#include <modules/rtp_rtcp/source/video_rtp_depacketizer_vp9.h>
#include <rtc_base/checks.h>

#include "vykrtc/h265_depacketizer.h"
#include "vykrtc/h265_stream_directory.h"

namespace vykrtc::internal {
namespace {

// Set on a runtime's worker thread, where the library makes depacketizers.
thread_local H265StreamDirectory* t_directory = nullptr;

}  // namespace

void AttachH265StreamDirectory(H265StreamDirectory* directory) { t_directory = directory; }

}  // namespace vykrtc::internal

namespace webrtc {

std::unique_ptr<VideoRtpDepacketizer> CreateVideoRtpDepacketizer(VideoCodecType codec) {
  switch (codec) {
    case kVideoCodecH265: {
      auto* directory = vykrtc::internal::t_directory;
      return std::make_unique<vykrtc::internal::H265Depacketizer>(directory ? directory->FactsForNewStream()
                                                                             : nullptr);
    }
    case kVideoCodecH264:
      return std::make_unique<VideoRtpDepacketizerH264>();
    case kVideoCodecVP8:
      return std::make_unique<VideoRtpDepacketizerVp8>();
    case kVideoCodecVP9:
      return std::make_unique<VideoRtpDepacketizerVp9>();
    case kVideoCodecAV1:
      return std::make_unique<VideoRtpDepacketizerAv1>();
    case kVideoCodecGeneric:
    case kVideoCodecMultiplex:
      return std::make_unique<VideoRtpDepacketizerGeneric>();
  }
  // The library aborts here too.
  RTC_CHECK_NOTREACHED();
}

}  // namespace webrtc
