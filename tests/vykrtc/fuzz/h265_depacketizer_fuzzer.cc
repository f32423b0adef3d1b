// libFuzzer entry: the H.265 depacketizer on arbitrary runs of RTP payloads.
#include <cstddef>
#include <cstdint>

#include "tests/vykrtc/h265_depacketizer_fuzz_body.h"
#include "tests/vykrtc/h265_rtp_packets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vykrtc::testing;
  static const auto out_of_band = Described({Vps(), Sps(), Pps()});
  RunH265DepacketizerOnce(data, size, out_of_band);
  return 0;
}
