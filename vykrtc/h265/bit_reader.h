#pragma once
// Reads an RBSP bit by bit. A read past the end puts the reader into a failed
// state: every later read yields 0 and Ok() stays false, so parsers check once
// at the points where a partial record must not escape.

#include <cstddef>
#include <cstdint>

namespace vykrtc::internal {

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size)
      : data_(data), size_bits_(static_cast<uint64_t>(size) * 8) {}

  bool Ok() const { return ok_; }
  uint64_t RemainingBits() const { return ok_ ? size_bits_ - position_ : 0; }
  uint64_t Position() const { return position_; }

  // Up to 32 bits, most significant first.
  uint32_t ReadBits(int count) {
    if (count <= 0) return 0;
    if (!ok_ || count > 32 || size_bits_ - position_ < static_cast<uint64_t>(count)) {
      ok_ = false;
      return 0;
    }
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      const uint64_t bit = position_++;
      value = (value << 1) | ((data_[bit >> 3] >> (7 - (bit & 7))) & 1u);
    }
    return value;
  }
  bool ReadFlag() { return ReadBits(1) != 0; }

  void Skip(uint64_t count) {
    if (!ok_ || size_bits_ - position_ < count) {
      ok_ = false;
      return;
    }
    position_ += count;
  }

  // ue(v). Values that do not fit in 32 bits fail the reader.
  uint32_t ReadUe() {
    int leading_zeros = 0;
    while (ok_ && ReadBits(1) == 0) {
      if (++leading_zeros > 31) {
        ok_ = false;
        return 0;
      }
    }
    if (!ok_) return 0;
    if (leading_zeros == 0) return 0;
    const uint64_t value = (uint64_t{1} << leading_zeros) - 1 + ReadBits(leading_zeros);
    if (!ok_ || value > UINT32_MAX - 1) {
      ok_ = false;
      return 0;
    }
    return static_cast<uint32_t>(value);
  }

  // se(v), limited to the 32-bit signed range.
  int32_t ReadSe() {
    const uint32_t code = ReadUe();
    if (!ok_) return 0;
    const int64_t magnitude = (static_cast<int64_t>(code) + 1) / 2;
    return static_cast<int32_t>((code & 1) ? magnitude : -magnitude);
  }

 private:
  const uint8_t* data_;
  uint64_t size_bits_;
  uint64_t position_ = 0;
  bool ok_ = true;
};

// ceil(log2(n)); -1 for 0, as the syntax's bit counts use it.
inline int Log2Ceiling(uint32_t n) {
  if (n == 0) return -1;
  int bits = 0;
  while ((uint64_t{1} << bits) < n) ++bits;
  return bits;
}

}  // namespace vykrtc::internal
