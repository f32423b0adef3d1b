#include "tests/vykrtc/h265_clips.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "vykrtc/h265/nal_units.h"

namespace vykrtc::testing {

std::vector<AccessUnit> MakeClip(const std::filesystem::path& folder, const ClipSpec& spec) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path file =
      folder / ("clip_" + std::to_string(spec.width) + "x" + std::to_string(spec.height) + "_" +
                std::to_string(spec.frames) + "_" + std::to_string(std::hash<std::string>()(spec.x265_options)) +
                ".h265");
  const std::string command =
      "gst-launch-1.0 -q videotestsrc num-buffers=" + std::to_string(spec.frames) +
      " pattern=ball ! video/x-raw,format=I420,width=" + std::to_string(spec.width) +
      ",height=" + std::to_string(spec.height) +
      ",framerate=30/1 ! x265enc option-string=" + spec.x265_options +
      " speed-preset=ultrafast tune=zerolatency key-int-max=" +
      std::to_string(spec.key_int) +
      " ! video/x-h265,stream-format=byte-stream,alignment=au ! filesink location='" + file.string() +
      "' > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return SplitAccessUnits(bytes);
}

std::vector<AccessUnit> SplitAccessUnits(const std::vector<uint8_t>& stream) {
  using namespace vykrtc::internal;
  std::vector<AccessUnit> units;
  AccessUnit current;
  bool current_has_picture = false;
  for (const NaluIndex& nal : FindNaluIndices(stream.data(), stream.size())) {
    if (nal.size < 3) continue;
    const uint8_t type = ParseNaluType(stream[nal.payload_offset]);
    const bool first_slice = IsVclNalUnit(type) && (stream[nal.payload_offset + 2] & 0x80) != 0;
    const bool starts_unit = first_slice || type == kNalVps || type == kNalSps || type == kNalPps ||
                             type == kNalAud || type == kNalPrefixSei;
    if (starts_unit && current_has_picture) {
      units.push_back(std::move(current));
      current.clear();
      current_has_picture = false;
    }
    current.insert(current.end(), {0, 0, 0, 1});
    current.insert(current.end(), stream.begin() + static_cast<std::ptrdiff_t>(nal.payload_offset),
                   stream.begin() + static_cast<std::ptrdiff_t>(nal.payload_offset + nal.size));
    current_has_picture = current_has_picture || IsVclNalUnit(type);
  }
  if (current_has_picture) units.push_back(std::move(current));
  return units;
}

bool ContainsIdr(const AccessUnit& unit) {
  using namespace vykrtc::internal;
  for (const NaluIndex& nal : FindNaluIndices(unit.data(), unit.size())) {
    if (nal.size >= 1 && IsIdrNalUnit(ParseNaluType(unit[nal.payload_offset]))) return true;
  }
  return false;
}

}  // namespace vykrtc::testing
