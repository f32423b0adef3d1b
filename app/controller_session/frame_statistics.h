#pragma once
// Running statistics over the decoded frames that reach the controller's
// video sink, and the snapshot the live loop and the diagnostics lines read.
// The field names are the keys of the "[decoder] backend=" line.

#include <cstdint>
#include <optional>

namespace velmora::app {

// The facts of one decoded frame that the statistics look at.
struct DecodedFrameFacts {
  uint64_t frame_id = 0;
  uint32_t pixel_format = 0;
  uint32_t rtp_ts = 0;
  int32_t poc = 0;
  int32_t slice_type = -1;
  uint32_t requested_refs = 0;
  uint32_t requested_before = 0;
  uint32_t requested_after = 0;
  uint32_t refs = 0;
  std::optional<int32_t> req_poc;
  std::optional<int32_t> resolved_poc;
  bool irap = false;
  bool idr = false;
};

struct VideoSinkSnapshot {
  bool first_frame = false;
  int width = 0;
  int height = 0;
  int rotation = 0;
  int d3d12_frames = 0;
  uint64_t last_d3d12_frame_id = 0;
  uint32_t last_d3d12_dxgi_format = 0;
  int frame_id_gap_events = 0;
  uint64_t frame_id_dropped = 0;
  uint32_t last_d3d12_rtp_ts = 0;
  uint32_t last_d3d12_rtp_delta = 0;
  uint32_t avg_d3d12_rtp_delta = 0;
  int d3d12_rtp_non_monotonic = 0;
  int last_d3d12_poc = 0;
  int last_d3d12_slice_type = -1;
  int d3d12_poc_regressions = 0;
  uint32_t last_d3d12_requested_refs = 0;
  uint32_t last_d3d12_requested_before = 0;
  uint32_t last_d3d12_requested_after = 0;
  uint32_t last_d3d12_refs = 0;
  std::optional<int> last_d3d12_req_poc;
  std::optional<int> last_d3d12_resolved_poc;
  bool last_d3d12_irap = false;
  bool last_d3d12_idr = false;
};

// Not synchronised: the video sink guards it with its own mutex.
class DecodedFrameStatistics {
 public:
  void Record(const DecodedFrameFacts& frame);
  // Fills every statistics field of the snapshot; leaves first_frame and the
  // geometry to the caller.
  void FillSnapshot(VideoSinkSnapshot& snapshot) const;

 private:
  int frames_ = 0;
  uint64_t last_frame_id_ = 0;  // 0: nothing to compare with
  uint32_t last_pixel_format_ = 0;
  int frame_id_gap_events_ = 0;
  uint64_t frame_id_dropped_ = 0;
  uint32_t last_rtp_ts_ = 0;  // 0: nothing to compare with
  uint32_t last_rtp_delta_ = 0;
  uint64_t rtp_delta_sum_ = 0;
  uint64_t rtp_delta_count_ = 0;
  int rtp_non_monotonic_ = 0;
  int last_poc_ = 0;
  int last_slice_type_ = -1;
  int poc_regressions_ = 0;
  uint32_t last_requested_refs_ = 0;
  uint32_t last_requested_before_ = 0;
  uint32_t last_requested_after_ = 0;
  uint32_t last_refs_ = 0;
  std::optional<int> last_req_poc_;
  std::optional<int> last_resolved_poc_;
  bool last_irap_ = false;
  bool last_idr_ = false;
};

}  // namespace velmora::app
