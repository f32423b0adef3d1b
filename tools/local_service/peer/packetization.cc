#include "tools/local_service/peer/packetization.h"

#include <sstream>
#include <vector>

namespace velmora::local_service {
namespace {

struct NalUnit {
  size_t offset;  // first byte of the NAL unit header
  size_t size;
};

// The NAL units of an Annex B buffer, after their 3- or 4-byte start codes.
std::vector<NalUnit> SplitAnnexB(const uint8_t* data, size_t size) {
  std::vector<NalUnit> units;
  size_t i = 0;
  while (i + 3 <= size) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if (!units.empty()) {
        size_t end = i;
        while (end > units.back().offset && data[end - 1] == 0) --end;
        units.back().size = end - units.back().offset;
      }
      units.push_back({i + 3, 0});
      i += 3;
    } else {
      ++i;
    }
  }
  if (!units.empty()) units.back().size = size - units.back().offset;
  return units;
}

std::string Base64(const uint8_t* data, size_t size) {
  gchar* text = g_base64_encode(data, size);
  std::string out = text;
  g_free(text);
  return out;
}

GstPadProbeReturn StripProbe(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr) return GST_PAD_PROBE_OK;
  GST_PAD_PROBE_INFO_DATA(info) = static_cast<OutOfBandParameterSets*>(data)->Strip(buffer);
  return GST_PAD_PROBE_OK;
}

GstElement* FindPayloader(GstElement* pipeline) {
  GstIterator* iterator = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  GstElement* found = nullptr;
  while (found == nullptr && gst_iterator_next(iterator, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory != nullptr && g_strcmp0(GST_OBJECT_NAME(factory), "rtph265pay") == 0) {
      found = GST_ELEMENT(gst_object_ref(element));
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(iterator);
  return found;
}

}  // namespace

GstBuffer* OutOfBandParameterSets::Strip(GstBuffer* buffer) {
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return buffer;
  const auto units = SplitAnnexB(map.data, map.size);
  std::vector<uint8_t> kept;
  kept.reserve(map.size);
  bool stripped = false;
  {
    std::lock_guard lock(mutex_);
    for (const NalUnit& unit : units) {
      const uint8_t type = unit.size > 0 ? (map.data[unit.offset] >> 1) & 0x3F : 0;
      std::string* slot = type == 32 ? &vps_ : type == 33 ? &sps_ : type == 34 ? &pps_ : nullptr;
      if (slot != nullptr) {
        *slot = Base64(map.data + unit.offset, unit.size);
        stripped = true;
        continue;
      }
      kept.insert(kept.end(), {0, 0, 0, 1});
      kept.insert(kept.end(), map.data + unit.offset, map.data + unit.offset + unit.size);
    }
  }
  gst_buffer_unmap(buffer, &map);
  if (!stripped) return buffer;
  seen_.notify_all();
  GstBuffer* replacement = gst_buffer_new_memdup(kept.data(), kept.size());
  gst_buffer_copy_into(replacement, buffer, GST_BUFFER_COPY_METADATA, 0, static_cast<gsize>(-1));
  gst_buffer_unref(buffer);
  return replacement;
}

bool OutOfBandParameterSets::WaitForAll(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return seen_.wait_for(lock, timeout, [this] { return !vps_.empty() && !sps_.empty() && !pps_.empty(); });
}

std::string OutOfBandParameterSets::AddToAnswer(const std::string& sdp, int payload_type) const {
  std::string sprop;
  {
    std::lock_guard lock(mutex_);
    sprop = "sprop-vps=" + vps_ + ";sprop-sps=" + sps_ + ";sprop-pps=" + pps_;
  }
  const std::string fmtp = "a=fmtp:" + std::to_string(payload_type) + " ";
  const std::string rtpmap = "a=rtpmap:" + std::to_string(payload_type) + " ";
  std::istringstream in(sdp);
  std::string out;
  std::string line;
  bool written = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(fmtp, 0) == 0) {
      // Keeps every other parameter, drops sprop values already there.
      std::string kept;
      std::istringstream parameters(line.substr(fmtp.size()));
      std::string parameter;
      while (std::getline(parameters, parameter, ';')) {
        if (parameter.empty() || parameter.rfind("sprop-", 0) == 0) continue;
        kept += parameter + ";";
      }
      line = fmtp + kept + sprop;
      written = true;
    }
    out += line + "\r\n";
    if (line.rfind(rtpmap, 0) == 0 && sdp.find(fmtp) == std::string::npos) {
      out += fmtp + sprop + "\r\n";
      written = true;
    }
  }
  return written ? out : sdp;
}

bool ApplyPacketization(GstElement* pipeline, const std::string& aggregate_mode, OutOfBandParameterSets* sets) {
  const char* mode = aggregate_mode == "none"           ? "none"
                     : aggregate_mode == "zero-latency" ? "zero-latency"
                     : aggregate_mode == "max-size"     ? "max"
                                                        : nullptr;
  GstElement* payloader = mode != nullptr ? FindPayloader(pipeline) : nullptr;
  if (payloader == nullptr) return false;
  gst_util_set_object_arg(G_OBJECT(payloader), "aggregate-mode", mode);
  if (sets != nullptr) {
    g_object_set(payloader, "config-interval", 0, nullptr);
    GstPad* pad = gst_element_get_static_pad(payloader, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, StripProbe, sets, nullptr);
    gst_object_unref(pad);
  }
  gst_object_unref(payloader);
  return true;
}

}  // namespace velmora::local_service
