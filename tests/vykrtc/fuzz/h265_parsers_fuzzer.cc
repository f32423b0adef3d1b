// libFuzzer entry: every H.265 parser on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "tests/vykrtc/h265_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vykrtc::testing::RunH265ParsersOnce(data, size);
  return 0;
}
