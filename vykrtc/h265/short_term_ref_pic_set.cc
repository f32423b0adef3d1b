#include "vykrtc/h265/h265_parsers.h"

namespace vykrtc::internal {

std::optional<ShortTermRefPicSet> ParseShortTermRefPicSet(
    BitReader& reader, uint32_t st_rps_idx, uint32_t num_short_term_ref_pic_sets,
    const std::vector<ShortTermRefPicSet>& sets, uint32_t max_dec_pic_buffering_minus1) {
  ShortTermRefPicSet rps;
  const bool inter_ref_pic_set_prediction_flag = st_rps_idx != 0 && reader.ReadFlag();
  if (!reader.Ok()) return std::nullopt;
  if (inter_ref_pic_set_prediction_flag) {
    uint32_t delta_idx_minus1 = 0;
    if (st_rps_idx == num_short_term_ref_pic_sets) delta_idx_minus1 = reader.ReadUe();
    if (!reader.Ok() || delta_idx_minus1 >= st_rps_idx || st_rps_idx - delta_idx_minus1 - 1 >= sets.size()) {
      return std::nullopt;
    }
    const ShortTermRefPicSet& ref = sets[st_rps_idx - delta_idx_minus1 - 1];
    const bool delta_rps_sign = reader.ReadFlag();
    const uint32_t abs_delta_rps_minus1 = reader.ReadUe();
    if (!reader.Ok() || abs_delta_rps_minus1 > 0x7FFF) return std::nullopt;
    const int32_t delta_rps = (delta_rps_sign ? -1 : 1) * static_cast<int32_t>(abs_delta_rps_minus1 + 1);
    const uint32_t ref_deltas = ref.num_negative_pics + ref.num_positive_pics;
    if (ref_deltas >= kMaxShortTermDeltas) return std::nullopt;
    bool used_by_curr_pic_flag[kMaxShortTermDeltas + 1] = {};
    bool use_delta_flag[kMaxShortTermDeltas + 1] = {};
    for (uint32_t j = 0; j <= ref_deltas; ++j) {
      used_by_curr_pic_flag[j] = reader.ReadFlag();
      use_delta_flag[j] = used_by_curr_pic_flag[j] ? true : reader.ReadFlag();
    }
    if (!reader.Ok()) return std::nullopt;
    // Derivation of the negative and positive lists from the reference set.
    uint32_t i = 0;
    auto add_s0 = [&](int32_t delta, bool used) {
      if (i >= kMaxShortTermDeltas) return false;
      rps.delta_poc_s0[i] = delta;
      rps.used_by_curr_pic_s0[i++] = used;
      return true;
    };
    for (int j = static_cast<int>(ref.num_positive_pics) - 1; j >= 0; --j) {
      const int32_t d_poc = ref.delta_poc_s1[j] + delta_rps;
      if (d_poc < 0 && use_delta_flag[ref.num_negative_pics + j] &&
          !add_s0(d_poc, used_by_curr_pic_flag[ref.num_negative_pics + j]))
        return std::nullopt;
    }
    if (delta_rps < 0 && use_delta_flag[ref_deltas] &&
        !add_s0(delta_rps, used_by_curr_pic_flag[ref_deltas]))
      return std::nullopt;
    for (uint32_t j = 0; j < ref.num_negative_pics; ++j) {
      const int32_t d_poc = ref.delta_poc_s0[j] + delta_rps;
      if (d_poc < 0 && use_delta_flag[j] && !add_s0(d_poc, used_by_curr_pic_flag[j])) return std::nullopt;
    }
    rps.num_negative_pics = i;
    i = 0;
    auto add_s1 = [&](int32_t delta, bool used) {
      if (i >= kMaxShortTermDeltas) return false;
      rps.delta_poc_s1[i] = delta;
      rps.used_by_curr_pic_s1[i++] = used;
      return true;
    };
    for (int j = static_cast<int>(ref.num_negative_pics) - 1; j >= 0; --j) {
      const int32_t d_poc = ref.delta_poc_s0[j] + delta_rps;
      if (d_poc > 0 && use_delta_flag[j] && !add_s1(d_poc, used_by_curr_pic_flag[j])) return std::nullopt;
    }
    if (delta_rps > 0 && use_delta_flag[ref_deltas] &&
        !add_s1(delta_rps, used_by_curr_pic_flag[ref_deltas]))
      return std::nullopt;
    for (uint32_t j = 0; j < ref.num_positive_pics; ++j) {
      const int32_t d_poc = ref.delta_poc_s1[j] + delta_rps;
      if (d_poc > 0 && use_delta_flag[ref.num_negative_pics + j] &&
          !add_s1(d_poc, used_by_curr_pic_flag[ref.num_negative_pics + j]))
        return std::nullopt;
    }
    rps.num_positive_pics = i;
  } else {
    rps.num_negative_pics = reader.ReadUe();
    rps.num_positive_pics = reader.ReadUe();
    if (!reader.Ok() || rps.num_negative_pics > max_dec_pic_buffering_minus1 ||
        rps.num_positive_pics > max_dec_pic_buffering_minus1 - rps.num_negative_pics ||
        rps.num_negative_pics + rps.num_positive_pics > kMaxShortTermDeltas) {
      return std::nullopt;
    }
    int32_t poc = 0;
    for (uint32_t k = 0; k < rps.num_negative_pics; ++k) {
      const uint32_t delta_minus1 = reader.ReadUe();
      if (!reader.Ok() || delta_minus1 > 0x7FFF) return std::nullopt;
      poc -= static_cast<int32_t>(delta_minus1) + 1;
      rps.delta_poc_s0[k] = poc;
      rps.used_by_curr_pic_s0[k] = reader.ReadFlag();
    }
    poc = 0;
    for (uint32_t k = 0; k < rps.num_positive_pics; ++k) {
      const uint32_t delta_minus1 = reader.ReadUe();
      if (!reader.Ok() || delta_minus1 > 0x7FFF) return std::nullopt;
      poc += static_cast<int32_t>(delta_minus1) + 1;
      rps.delta_poc_s1[k] = poc;
      rps.used_by_curr_pic_s1[k] = reader.ReadFlag();
    }
    if (!reader.Ok()) return std::nullopt;
  }
  return rps;
}

}  // namespace vykrtc::internal
