#pragma once
// Builds H.265 RBSPs for parser tests: fixed-width fields, Exp-Golomb codes,
// trailing bits, and emulation prevention for the finished payload.

#include <cstdint>
#include <vector>

namespace vykrtc::testing {

class BitWriter {
 public:
  BitWriter& Bits(uint64_t value, int count) {
    // Fields wider than 64 bits are zero above bit 63 (a shift that far is undefined).
    for (int i = count - 1; i >= 0; --i) Bit(i < 64 && ((value >> i) & 1));
    return *this;
  }
  BitWriter& Bit(bool bit) {
    if (bit_count_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bit_count_ % 8));
    ++bit_count_;
    return *this;
  }
  BitWriter& Flag(bool flag) { return Bit(flag); }
  BitWriter& Ue(uint64_t value) {
    const uint64_t code = value + 1;
    int length = 0;
    while ((code >> length) > 1) ++length;
    Bits(0, length);
    return Bits(code, length + 1);
  }
  BitWriter& Se(int64_t value) {
    return Ue(value > 0 ? static_cast<uint64_t>(2 * value - 1) : static_cast<uint64_t>(-2 * value));
  }
  BitWriter& Zeros(int count) { return Bits(0, count); }
  BitWriter& TrailingBits() {
    Bit(true);
    while (bit_count_ % 8 != 0) Bit(false);
    return *this;
  }
  size_t BitCount() const { return bit_count_; }
  // The RBSP with emulation prevention bytes inserted: a payload as it
  // travels inside a NAL unit.
  std::vector<uint8_t> Payload() const {
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t byte : bytes_) {
      if (zeros >= 2 && byte <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(byte);
      zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
  }
  const std::vector<uint8_t>& Rbsp() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t bit_count_ = 0;
};

}  // namespace vykrtc::testing
