#include "app/controller_session/frame_statistics.h"

namespace velmora::app {

void DecodedFrameStatistics::Record(const DecodedFrameFacts& frame) {
  if (last_frame_id_ != 0 && frame.frame_id > last_frame_id_ + 1) {
    ++frame_id_gap_events_;
    frame_id_dropped_ += frame.frame_id - last_frame_id_ - 1;
  }
  if (last_rtp_ts_ != 0) {
    if (frame.rtp_ts > last_rtp_ts_) {
      last_rtp_delta_ = frame.rtp_ts - last_rtp_ts_;
      rtp_delta_sum_ += last_rtp_delta_;
      ++rtp_delta_count_;
    } else {
      // A repeat, a step back or a 32-bit wrap.
      ++rtp_non_monotonic_;
    }
  }
  if (frames_ > 0 && !frame.irap && frame.poc < last_poc_) ++poc_regressions_;

  last_frame_id_ = frame.frame_id;
  last_pixel_format_ = frame.pixel_format;
  last_rtp_ts_ = frame.rtp_ts;
  last_poc_ = frame.poc;
  last_slice_type_ = frame.slice_type;
  last_requested_refs_ = frame.requested_refs;
  last_requested_before_ = frame.requested_before;
  last_requested_after_ = frame.requested_after;
  last_refs_ = frame.refs;
  last_req_poc_ = frame.req_poc;
  last_resolved_poc_ = frame.resolved_poc;
  last_irap_ = frame.irap;
  last_idr_ = frame.idr;
  ++frames_;
}

void DecodedFrameStatistics::FillSnapshot(VideoSinkSnapshot& snapshot) const {
  snapshot.d3d12_frames = frames_;
  snapshot.last_d3d12_frame_id = last_frame_id_;
  snapshot.last_d3d12_dxgi_format = last_pixel_format_;
  snapshot.frame_id_gap_events = frame_id_gap_events_;
  snapshot.frame_id_dropped = frame_id_dropped_;
  snapshot.last_d3d12_rtp_ts = last_rtp_ts_;
  snapshot.last_d3d12_rtp_delta = last_rtp_delta_;
  snapshot.avg_d3d12_rtp_delta =
      rtp_delta_count_ == 0 ? 0u : static_cast<uint32_t>(rtp_delta_sum_ / rtp_delta_count_);
  snapshot.d3d12_rtp_non_monotonic = rtp_non_monotonic_;
  snapshot.last_d3d12_poc = last_poc_;
  snapshot.last_d3d12_slice_type = last_slice_type_;
  snapshot.d3d12_poc_regressions = poc_regressions_;
  snapshot.last_d3d12_requested_refs = last_requested_refs_;
  snapshot.last_d3d12_requested_before = last_requested_before_;
  snapshot.last_d3d12_requested_after = last_requested_after_;
  snapshot.last_d3d12_refs = last_refs_;
  snapshot.last_d3d12_req_poc = last_req_poc_;
  snapshot.last_d3d12_resolved_poc = last_resolved_poc_;
  snapshot.last_d3d12_irap = last_irap_;
  snapshot.last_d3d12_idr = last_idr_;
}

}  // namespace velmora::app
