#include "vykrtc/h265_parameter_sets.h"

#include <algorithm>

#include "vykrtc/h265/bit_reader.h"
#include "vykrtc/h265/h265_parsers.h"
#include "vykrtc/h265/nal_units.h"

namespace vykrtc::internal {
namespace {

// Enough RBSP bytes for the ids at the start of a PPS or a slice segment
// header, emulation-prevention bytes included; the rest is never unescaped.
constexpr size_t kIdPrefixBytes = 16;

constexpr uint32_t kMaxSpsId = 15;
constexpr uint32_t kMaxPpsId = 63;

std::vector<uint8_t> IdPrefix(const uint8_t* payload, size_t size) {
  return ParseRbsp(payload, std::min(size, kIdPrefixBytes));
}

std::optional<H265ParameterSet> DescribePps(const uint8_t* payload, size_t size) {
  const std::vector<uint8_t> rbsp = IdPrefix(payload, size);
  BitReader reader(rbsp.data(), rbsp.size());
  H265ParameterSet set;
  set.id = reader.ReadUe();
  set.parent_id = reader.ReadUe();
  if (!reader.Ok() || set.id > kMaxPpsId || set.parent_id > kMaxSpsId) return std::nullopt;
  return set;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The comma-separated Base64 values of one sprop parameter, each checked as
// a parameter set of `type`.
void TakeSets(const std::map<std::string, std::string>& fmtp, const std::string& name, uint8_t type,
              std::vector<H265ParameterSet>* sets, std::vector<std::string>* rejected) {
  const auto it = fmtp.find(name);
  if (it == fmtp.end()) return;
  std::string_view rest = it->second;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view value = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (value.empty()) continue;
    const auto bytes = DecodeBase64(value);
    if (!bytes) {
      rejected->push_back(name + ":not_base64");
      continue;
    }
    auto set = bytes->size() < 2 ? std::nullopt
                                 : DescribeParameterSet({(*bytes)[0], (*bytes)[1]}, bytes->data() + 2,
                                                        bytes->size() - 2);
    if (!set || set->type != type) {
      rejected->push_back(name + ":unparsable");
      continue;
    }
    sets->push_back(std::move(*set));
  }
}

}  // namespace

std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const int value = Base64Value(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> count));
    }
  }
  return out;
}

std::optional<H265ParameterSet> DescribeParameterSet(std::array<uint8_t, 2> header, const uint8_t* payload,
                                                     size_t payload_size) {
  if (payload == nullptr || payload_size == 0 || (header[0] & 0x80) != 0) return std::nullopt;
  const uint8_t type = ParseNaluType(header[0]);
  std::optional<H265ParameterSet> set;
  if (type == kNalVps) {
    if (const auto id = ParseVps(payload, payload_size)) {
      set.emplace();
      set->id = *id;
    }
  } else if (type == kNalSps) {
    if (const auto sps = ParseSps(payload, payload_size); sps && sps->sps_id <= kMaxSpsId) {
      set.emplace();
      set->id = sps->sps_id;
      set->parent_id = sps->vps_id;
      set->width = static_cast<uint16_t>(std::min<uint32_t>(sps->width, UINT16_MAX));
      set->height = static_cast<uint16_t>(std::min<uint32_t>(sps->height, UINT16_MAX));
    }
  } else if (type == kNalPps) {
    set = DescribePps(payload, payload_size);
  }
  if (!set) return std::nullopt;
  set->type = type;
  set->nal.reserve(payload_size + 2);
  set->nal.assign(header.begin(), header.end());
  set->nal.insert(set->nal.end(), payload, payload + payload_size);
  return set;
}

std::optional<SliceStart> ReadSliceStart(const uint8_t* payload, size_t size, uint8_t nal_unit_type) {
  if (payload == nullptr || size == 0) return std::nullopt;
  const std::vector<uint8_t> rbsp = IdPrefix(payload, size);
  BitReader reader(rbsp.data(), rbsp.size());
  SliceStart start;
  start.first_slice_segment_in_pic = reader.ReadFlag();
  if (IsIrapNalUnit(nal_unit_type)) reader.Skip(1);  // no_output_of_prior_pics_flag
  start.pps_id = reader.ReadUe();
  if (!reader.Ok() || start.pps_id > kMaxPpsId) return std::nullopt;
  return start;
}

void H265ParameterSetCache::Store(SharedParameterSet set) {
  if (!set) return;
  auto& slot = set->type == kNalVps ? vps_.at(set->id) : set->type == kNalSps ? sps_.at(set->id) : pps_.at(set->id);
  slot = std::move(set);
}

std::optional<std::array<SharedParameterSet, 3>> H265ParameterSetCache::ChainFor(uint32_t pps_id) const {
  if (pps_id >= pps_.size() || !pps_[pps_id]) return std::nullopt;
  const SharedParameterSet& pps = pps_[pps_id];
  const SharedParameterSet& sps = sps_.at(pps->parent_id);
  if (!sps) return std::nullopt;
  const SharedParameterSet& vps = vps_.at(sps->parent_id);
  if (!vps) return std::nullopt;
  return std::array<SharedParameterSet, 3>{vps, sps, pps};
}

void H265ParameterSetCache::Clear() {
  for (auto& slot : vps_) slot.reset();
  for (auto& slot : sps_) slot.reset();
  for (auto& slot : pps_) slot.reset();
}

H265OutOfBandParameters ParseH265OutOfBandParameters(const std::map<std::string, std::string>& fmtp) {
  H265OutOfBandParameters out;
  std::vector<H265ParameterSet> vps;
  std::vector<H265ParameterSet> sps;
  std::vector<H265ParameterSet> pps;
  TakeSets(fmtp, "sprop-vps", kNalVps, &vps, &out.rejected);
  TakeSets(fmtp, "sprop-sps", kNalSps, &sps, &out.rejected);
  TakeSets(fmtp, "sprop-pps", kNalPps, &pps, &out.rejected);
  // A PPS is only meaningful against its SPS: parse it whole against that one.
  std::vector<H265ParameterSet> checked_pps;
  for (H265ParameterSet& set : pps) {
    const auto owner = std::find_if(sps.begin(), sps.end(), [&](const auto& s) { return s.id == set.parent_id; });
    const auto sps_state = owner == sps.end() ? std::nullopt : ParseSps(owner->nal.data() + 2, owner->nal.size() - 2);
    if (!sps_state || !ParsePps(set.nal.data() + 2, set.nal.size() - 2, *sps_state)) {
      out.rejected.push_back("sprop-pps:unparsable");
      continue;
    }
    checked_pps.push_back(std::move(set));
  }
  for (auto* group : {&vps, &sps, &checked_pps}) {
    for (auto& set : *group) out.parameter_sets.push_back(std::move(set));
  }
  if (const auto it = fmtp.find("sprop-max-don-diff"); it != fmtp.end()) {
    const std::string& text = it->second;
    const bool digits = !text.empty() && text.size() <= 5 &&
                        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits && std::stoul(text) <= 32767) {
      out.max_don_diff = static_cast<uint32_t>(std::stoul(text));
    } else {
      out.rejected.push_back("sprop-max-don-diff:invalid");
    }
  }
  return out;
}

}  // namespace vykrtc::internal
