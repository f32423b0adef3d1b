/*
 * Finds out which H.265 decoders and graphics adapters the machine has and writes the findings to
 * a text report. EnsurePlatformProbe runs the steps once per process: adapters from sysfs,
 * FFmpeg's software decoder, VA-API on the render nodes, then the report. The report comes last
 * because it prints what the earlier steps found. A missing decoder, device folder or id file ends
 * up as an explanation, an empty list or a zero in the results and does not stop the probe.
 */
#include "vykrtc/platform_probe.h"

#include <dlfcn.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
}

#include "base/install_root.h"
#include "base/text_conversion.h"

namespace vykrtc::internal {
namespace {

// FFmpeg packs a version as major, minor and micro, with 8 bits for each of the lower two:
// 0x3C1F66 gives 60.31.102.
std::string VersionText(unsigned version) {
  return std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xFF) + "." +
         std::to_string(version & 0xFF);
}

std::vector<std::filesystem::path> RenderNodes(const std::filesystem::path& dri_folder) {
  std::vector<std::filesystem::path> nodes;
  std::error_code error;
  // With the error_code overload, a missing or unreadable folder gives an empty range instead of
  // an exception, and so an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(dri_folder, error)) {
    // A search limited to position 0 matches only at the start of the name: renderD128 passes,
    // card0 does not.
    if (entry.path().filename().string().rfind("renderD", 0) == 0) nodes.push_back(entry.path());
  }
  // Directory order is unspecified; sorted, the nodes are tried and listed in the same order on
  // each run.
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

// For a file holding 0x8086 and a newline, >> leaves the newline out and stoul in base 16 accepts
// the prefix, giving 32902. An unreadable file or a text that is no number gives nullopt.
std::optional<uint32_t> ReadHexFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  try {
    return static_cast<uint32_t>(std::stoul(text, nullptr, 16));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

PlatformH265BackendStatus ProbeFfmpegSoftwareHevc() {
  PlatformH265BackendStatus status;
  // Looked up by name, which asks for FFmpeg's own decoder and not for whichever one is registered
  // first for the codec. Only its presence is checked; nothing is opened.
  const AVCodec* codec = avcodec_find_decoder_by_name("hevc");
  if (codec == nullptr) {
    status.detail = "FFmpeg libavcodec " + VersionText(avcodec_version()) + " has no hevc decoder";
    return status;
  }
  status.available = true;
  status.backend = "ffmpeg_software";
  status.detail = "FFmpeg hevc decoder (libavcodec " + VersionText(avcodec_version()) + ", one thread)";
  return status;
}

// Stops at the first node that starts and decodes HEVC Main, and drops the failures of the nodes
// before it. Only when no node fits does detail give the reason for each, joined by "; ".
PlatformH265BackendStatus ProbeVaapiHevc(const std::filesystem::path& dri_folder, const VaapiNodeQuery& query) {
  PlatformH265BackendStatus status;
  const std::vector<std::filesystem::path> nodes = RenderNodes(dri_folder);
  if (nodes.empty()) {
    status.detail = "no DRM render node under " + dri_folder.string();
    return status;
  }
  std::string failures;
  for (const auto& node : nodes) {
    const VaapiNodeAnswer answer = query(node);
    const std::string driver = answer.driver.empty() ? "" : " (" + answer.driver + ")";
    std::string failure;
    if (!answer.initialized) {
      failure = "VA-API on " + node.string() + " does not start: " + answer.error;
    } else if (!answer.hevc_main_decode) {
      failure = "VA-API device " + node.string() + driver + " has no HEVC Main decode profile";
    } else {
      status.available = true;
      status.backend = "vaapi_video";
      status.device = node.string();
      status.detail = "VA-API device " + node.string() + driver + " decodes HEVC Main";
      return status;
    }
    failures += (failures.empty() ? "" : "; ") + failure;
  }
  status.detail = failures;
  return status;
}

std::vector<PlatformAdapterInfo> EnumeratePlatformAdapters(const std::filesystem::path& drm_class_folder) {
  std::vector<PlatformAdapterInfo> adapters;
  for (const auto& node : RenderNodes(drm_class_folder)) {
    // This leads to the adapter's own sysfs folder. The driver entry in it is a link whose last
    // part is the driver's name, so a description reads like "i915 (renderD128)".
    const std::filesystem::path device = node / "device";
    PlatformAdapterInfo info;
    std::error_code error;
    const auto driver = std::filesystem::read_symlink(device / "driver", error);
    info.description = (error ? std::string("unknown driver") : driver.filename().string()) + " (" +
                       node.filename().string() + ")";
    // An id that cannot be read becomes 0, so the adapter still appears in the list.
    info.vendor_id = ReadHexFile(device / "vendor").value_or(0);
    info.device_id = ReadHexFile(device / "device").value_or(0);
    info.subsys_id = ReadHexFile(device / "subsystem_device").value_or(0);
    info.revision = ReadHexFile(device / "revision").value_or(0);
    adapters.push_back(info);
  }
  return adapters;
}

// A report that exists and is not empty is left as it is, so it shows the machine at the time of
// that write. Exceptions end here as a status text with an empty path.
void RequestGraphicsReport(const std::filesystem::path& logs_folder, const PlatformProbeResults& results,
                           std::string* path, std::string* status) {
  try {
    std::error_code ignored;
    // The result is ignored because a folder that could not be made shows up below, when the file
    // cannot be written.
    std::filesystem::create_directories(logs_folder, ignored);
    const std::filesystem::path report = logs_folder / "dxdiag.txt";
    *path = report.string();
    std::error_code size_error;
    const auto size = std::filesystem::file_size(report, size_error);
    if (!size_error && size > 0) {
      *status = "existing";
      return;
    }
    std::string text = "Velmora graphics report\n";
    text += "FFmpeg: libavcodec " + VersionText(avcodec_version()) + "\n";
    text += "FFmpeg hardware device types:";
    // The iteration both starts from and ends with NONE. It lists the types built into FFmpeg, not
    // the devices present.
    for (AVHWDeviceType type = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE); type != AV_HWDEVICE_TYPE_NONE;
         type = av_hwdevice_iterate_types(type)) {
      text += std::string(" ") + av_hwdevice_get_type_name(type);
    }
    text += "\nH.265 software: " + results.ffmpeg_software.detail + "\n";
    text += "H.265 VA-API: " + results.vaapi_video.detail + "\n";
    text += "Render nodes: " + std::to_string(results.report.adapters.size()) + "\n";
    for (const auto& adapter : results.report.adapters) {
      char ids[64];
      // Short ids are padded to four digits. Two ids of eight digits need 37 bytes with the final
      // null, so the buffer is large enough.
      std::snprintf(ids, sizeof(ids), " vendor=0x%04X device=0x%04X", adapter.vendor_id, adapter.device_id);
      text += "  " + adapter.description + ids + "\n";
    }
    // Which renderer runs is only known once a presenter makes a context;
    // here the report says whether an OpenGL library is there at all.
    text += "OpenGL library:";
    bool found = false;
    for (const char* library : {"libGL.so.1", "libOpenGL.so.0", "libEGL.so.1"}) {
      // Only whether the library loads matters, so it is closed at once; RTLD_LOCAL keeps its
      // symbols from other libraries meanwhile.
      if (void* handle = dlopen(library, RTLD_LAZY | RTLD_LOCAL)) {
        text += std::string(" ") + library;
        dlclose(handle);
        found = true;
      }
    }
    text += found ? "\n" : " none loads\n";
    // Written beside the report and renamed once the stream is closed. A write cut short thus
    // leaves no partial dxdiag.txt, which the next run would take for an existing report.
    const std::filesystem::path temporary = logs_folder / "dxdiag.txt.tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out.flush()) {
        *status = "write_failed:" + std::to_string(errno);
        return;
      }
    }
    std::filesystem::rename(temporary, report);
    *status = "written";
  } catch (const std::exception& error) {
    path->clear();
    *status = std::string("exception:") + error.what();
  }
}

const PlatformProbeResults& EnsurePlatformProbe() {
  // Process-wide by design: the probe runs once, whatever number of runtimes.
  static std::mutex mutex;
  static std::optional<PlatformProbeResults> results;
  // Held during the whole probe, so a second caller waits for the finished result. If the probe
  // throws, results stays empty and the next call tries again.
  std::lock_guard lock(mutex);
  if (!results) {
    PlatformProbeResults probed;
    probed.report.adapters = EnumeratePlatformAdapters("/sys/class/drm");
    for (const auto& adapter : probed.report.adapters) {
      // The first match wins: a later adapter with the same vendor id does not replace its
      // description.
      if (!adapter.software && adapter.vendor_id == 0x8086 && !probed.report.intel_adapter_present) {
        probed.report.intel_adapter_present = true;
        probed.report.intel_adapter_description = adapter.description;
        probed.report.intel_driver_version = adapter.driver_version;
      }
    }
    probed.ffmpeg_software = ProbeFfmpegSoftwareHevc();
    probed.vaapi_video = ProbeVaapiHevc("/dev/dri");
    probed.report.ffmpeg_software_available = probed.ffmpeg_software.available;
    probed.report.ffmpeg_software_detail = probed.ffmpeg_software.detail;
    probed.report.vaapi_available = probed.vaapi_video.available;
    probed.report.vaapi_detail = probed.vaapi_video.detail;
    const std::string logs = velmora::app::WideToUtf8(velmora::app::LogsDirectoryPath());
    RequestGraphicsReport(logs, probed, &probed.report.dxdiag_path, &probed.report.dxdiag_status);
    results = std::move(probed);
  }
  // The reference stays valid after the lock is released, since results is static and is not
  // assigned again once filled.
  return *results;
}

}  // namespace vykrtc::internal
