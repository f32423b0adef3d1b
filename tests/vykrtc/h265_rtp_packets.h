#pragma once
// Hand-made H.265 RTP payloads for the depacketizer tests and benchmarks:
// parameter sets and slices that our parsers accept, and the packet forms
// of the payload format (aggregation, fragments, PACI), with or without
// decoding order numbers.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "tests/vykrtc/h265_syntax_builders.h"
#include "vykrtc/h265/nal_units.h"
#include "vykrtc/h265_parameter_sets.h"

namespace vykrtc::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes Be16(size_t value) { return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}; }

inline Bytes Vps(uint32_t id = 0) {
  BitWriter w;
  w.Bits(id, 4).Bits(3, 2).Zeros(6).Bits(0xFFFF, 16).TrailingBits();
  return Nal(32, w.Payload());
}

inline Bytes Sps(uint32_t width = 64, uint32_t height = 64) {
  SpsSpec spec;
  spec.width = width;
  spec.height = height;
  return Nal(33, BuildSps(spec));
}

inline Bytes Pps() { return Nal(34, BuildPps({})); }

// A slice segment of `type` referring to PPS 0, with `body_size` bytes of
// made-up slice data after the first header bits.
inline Bytes Slice(uint8_t type, size_t body_size = 40, bool first_in_picture = true) {
  BitWriter w;
  w.Flag(first_in_picture);
  if (type >= 16 && type <= 23) w.Flag(false);  // no_output_of_prior_pics_flag
  w.Ue(0);                                      // slice_pic_parameter_set_id
  w.TrailingBits();
  Bytes payload = w.Payload();
  for (size_t i = 0; i < body_size; ++i) payload.push_back(static_cast<uint8_t>(0x11 + i * 7));
  return Nal(type, payload);
}

// Whole parameter set units as the receiver keeps them.
inline std::vector<internal::H265ParameterSet> Described(std::initializer_list<Bytes> units) {
  std::vector<internal::H265ParameterSet> sets;
  for (const Bytes& nal : units) {
    sets.push_back(*internal::DescribeParameterSet({nal[0], nal[1]}, nal.data() + 2, nal.size() - 2));
  }
  return sets;
}

inline Bytes Sei() { return Nal(39, {0x05, 0x02, 0xAA, 0xBB, 0x80}); }

// An aggregation packet; with `donl` the first unit has a DONL, the others a DOND.
inline Bytes Aggregation(std::initializer_list<Bytes> units, bool donl = false) {
  Bytes out = {48 << 1, 1};
  bool first = true;
  for (const Bytes& unit : units) {
    if (donl) {
      const Bytes order = first ? Bytes{0x00, 0x07} : Bytes{0x00};
      out.insert(out.end(), order.begin(), order.end());
    }
    const Bytes length = Be16(unit.size());
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), unit.begin(), unit.end());
    first = false;
  }
  return out;
}

// The fragments of `unit`, each carrying at most `chunk` bytes of its payload.
inline std::vector<Bytes> Fragments(const Bytes& unit, size_t chunk, bool donl = false) {
  std::vector<Bytes> out;
  const uint8_t type = (unit[0] >> 1) & 0x3F;
  for (size_t offset = 2; offset < unit.size(); offset += chunk) {
    const size_t end = std::min(unit.size(), offset + chunk);
    Bytes packet = {static_cast<uint8_t>((unit[0] & 0x81) | (49 << 1)), unit[1]};
    packet.push_back(static_cast<uint8_t>((offset == 2 ? 0x80 : 0) | (end == unit.size() ? 0x40 : 0) | type));
    if (donl && offset == 2) packet.insert(packet.end(), {0x00, 0x09});
    packet.insert(packet.end(), unit.begin() + static_cast<long>(offset), unit.begin() + static_cast<long>(end));
    out.push_back(packet);
  }
  return out;
}

// A PACI packet around `packet` (a single NAL unit, aggregation or fragment
// packet) with a payload header extension of `extension` bytes.
inline Bytes Paci(const Bytes& packet, size_t extension) {
  const uint8_t carried_type = (packet[0] >> 1) & 0x3F;
  Bytes out = {static_cast<uint8_t>((50 << 1) | (packet[0] & 0x01)), packet[1]};
  out.push_back(static_cast<uint8_t>((packet[0] & 0x80) | (carried_type << 1) | ((extension >> 4) & 1)));
  out.push_back(static_cast<uint8_t>((extension & 0x0F) << 4));
  for (size_t i = 0; i < extension; ++i) out.push_back(0xE0);
  out.insert(out.end(), packet.begin() + 2, packet.end());
  return out;
}

// How a sender groups the NAL units of an access unit into packets, as the
// GStreamer payloader's aggregate-mode does: never, until a slice is in the
// packet (zero-latency), or until the packet is full (max-size). Units too
// big for one packet go in fragments.
enum class Aggregate { kNone, kZeroLatency, kMaxSize };

inline std::vector<Bytes> Packetize(const Bytes& access_unit, Aggregate mode, size_t mtu = 1200) {
  std::vector<Bytes> packets;
  std::vector<Bytes> pending;
  size_t pending_size = 2;
  const auto flush = [&] {
    if (pending.size() == 1) packets.push_back(pending.front());
    if (pending.size() > 1) {
      Bytes packet = {48 << 1, 1};
      for (const Bytes& unit : pending) packet = Cat({packet, Be16(unit.size()), unit});
      packets.push_back(packet);
    }
    pending.clear();
    pending_size = 2;
  };
  for (const auto& index : internal::FindNaluIndices(access_unit.data(), access_unit.size())) {
    const Bytes unit(access_unit.begin() + static_cast<long>(index.payload_offset),
                     access_unit.begin() + static_cast<long>(index.payload_offset + index.size));
    if (unit.size() > mtu - 3) {
      flush();
      const auto fragments = Fragments(unit, mtu - 3);
      packets.insert(packets.end(), fragments.begin(), fragments.end());
      continue;
    }
    if (mode == Aggregate::kNone || pending_size + 2 + unit.size() > mtu) flush();
    pending.push_back(unit);
    pending_size += 2 + unit.size();
    if (mode == Aggregate::kNone || (mode == Aggregate::kZeroLatency && internal::IsVclNalUnit((unit[0] >> 1) & 0x3F))) {
      flush();
    }
  }
  flush();
  return packets;
}

}  // namespace vykrtc::testing
