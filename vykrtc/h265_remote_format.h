#pragma once
// The H.265 format parameters of a remote description, read for what they
// say beyond the codec: parameter sets given out of band and decoding order
// numbers.

#include <api/jsep.h>

#include "vykrtc/h265_parameter_sets.h"

namespace vykrtc::internal {

// From the first H.265 payload type of the first video section; nothing when
// the description has none.
H265OutOfBandParameters ReadH265OutOfBandParameters(const webrtc::SessionDescriptionInterface& description);

}  // namespace vykrtc::internal
