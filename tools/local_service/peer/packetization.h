#pragma once
// How the peer's payloader packs H.265 into RTP: its aggregation mode, and
// parameter sets in band or only out of band, in the answer's format line.

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace velmora::local_service {

// The VPS, SPS and PPS taken out of the encoded stream before the payloader
// sees them, for the answer's sprop-vps, sprop-sps and sprop-pps.
class OutOfBandParameterSets {
 public:
  // Removes VPS, SPS and PPS from an Annex B buffer and keeps the latest of each.
  GstBuffer* Strip(GstBuffer* buffer);
  // Waits until one of each was seen; false after `timeout`.
  bool WaitForAll(std::chrono::milliseconds timeout);
  // `sdp` with the kept sets in the format line of `payload_type`, replacing
  // any sprop values already there.
  std::string AddToAnswer(const std::string& sdp, int payload_type) const;

 private:
  mutable std::mutex mutex_;  // guards the members below
  std::condition_variable seen_;
  std::string vps_;
  std::string sps_;
  std::string pps_;
};

// Sets the payloader's aggregate-mode ("none", "zero-latency", "max-size")
// and, with `sets` (out of band only), stops it repeating parameter sets and
// strips them from its input. False when `pipeline` has no H.265 payloader
// or the mode is unknown.
bool ApplyPacketization(GstElement* pipeline, const std::string& aggregate_mode, OutOfBandParameterSets* sets);

}  // namespace velmora::local_service
