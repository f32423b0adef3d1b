#include "app/controller_session/controller_presented_frame.h"

namespace velmora::app {

ControllerPresentedFrame MakePresentedFrame(const vykrtc::DecodedVideoFrame& frame) {
  ControllerPresentedFrame presented;
  presented.kind = 0;
  presented.width = frame.width;
  presented.height = frame.height;
  presented.rotation = frame.rotation;
  presented.pixel_format = frame.pixel_format;
  presented.array_slice = 0;
  presented.timestamp_us = frame.timestamp_us;
  presented.rtp_ts = frame.rtp_timestamp;
  presented.poc = frame.poc;
  presented.slice_type = frame.slice_type;
  presented.requested_refs = frame.requested_refs;
  presented.requested_before = frame.requested_before;
  presented.requested_after = frame.requested_after;
  presented.refs = frame.refs;
  presented.req_poc = frame.requested_poc;
  presented.resolved_poc = frame.resolved_poc;
  presented.irap = frame.irap;
  presented.idr = frame.idr;
  presented.picture = frame.picture;
  presented.frame_id = frame.frame_id;
  return presented;
}

DecodedFrameFacts DecodedFrameFactsOf(const vykrtc::DecodedVideoFrame& frame) {
  DecodedFrameFacts facts;
  facts.frame_id = frame.frame_id;
  facts.pixel_format = static_cast<uint32_t>(frame.pixel_format);
  facts.rtp_ts = frame.rtp_timestamp;
  facts.poc = frame.poc;
  facts.slice_type = frame.slice_type;
  facts.requested_refs = frame.requested_refs;
  facts.requested_before = frame.requested_before;
  facts.requested_after = frame.requested_after;
  facts.refs = frame.refs;
  facts.req_poc = frame.requested_poc;
  facts.resolved_poc = frame.resolved_poc;
  facts.irap = frame.irap;
  facts.idr = frame.idr;
  return facts;
}

}  // namespace velmora::app
