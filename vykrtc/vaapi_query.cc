#include "vykrtc/vaapi_query.h"

#include <fcntl.h>
#include <va/va.h>
#include <va/va_drm.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/unique_fd.h"

namespace vykrtc::internal {
namespace {

// Terminates the display (which frees it, started or not) before the node's
// descriptor closes.
struct DisplayOwner {
  VADisplay display = nullptr;
  ~DisplayOwner() {
    if (display != nullptr) vaTerminate(display);
  }
};

}  // namespace

VaapiNodeAnswer QueryVaapiNode(const std::filesystem::path& node) {
  VaapiNodeAnswer answer;
  velmora::platform::UniqueFd fd(::open(node.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) {
    answer.error = "open failed with errno " + std::to_string(errno);
    return answer;
  }
  DisplayOwner owner;
  owner.display = vaGetDisplayDRM(fd.get());
  if (owner.display == nullptr) {
    answer.error = "vaGetDisplayDRM gave no display";
    return answer;
  }
  // libva would print its own lines to standard error; the answer says it all.
  vaSetErrorCallback(owner.display, nullptr, nullptr);
  vaSetInfoCallback(owner.display, nullptr, nullptr);
  int major = 0;
  int minor = 0;
  const VAStatus status = vaInitialize(owner.display, &major, &minor);
  if (status != VA_STATUS_SUCCESS) {
    answer.error = std::string("vaInitialize failed: ") + vaErrorStr(status);
    return answer;
  }
  answer.initialized = true;
  if (const char* vendor = vaQueryVendorString(owner.display)) answer.driver = vendor;
  std::vector<VAProfile> profiles(static_cast<size_t>(std::max(vaMaxNumProfiles(owner.display), 0)));
  int profile_count = 0;
  if (profiles.empty() ||
      vaQueryConfigProfiles(owner.display, profiles.data(), &profile_count) != VA_STATUS_SUCCESS) {
    return answer;
  }
  profiles.resize(static_cast<size_t>(std::clamp<int>(profile_count, 0, static_cast<int>(profiles.size()))));
  if (std::find(profiles.begin(), profiles.end(), VAProfileHEVCMain) == profiles.end()) return answer;
  std::vector<VAEntrypoint> entrypoints(static_cast<size_t>(std::max(vaMaxNumEntrypoints(owner.display), 0)));
  int entrypoint_count = 0;
  if (entrypoints.empty() || vaQueryConfigEntrypoints(owner.display, VAProfileHEVCMain, entrypoints.data(),
                                                       &entrypoint_count) != VA_STATUS_SUCCESS) {
    return answer;
  }
  entrypoints.resize(
      static_cast<size_t>(std::clamp<int>(entrypoint_count, 0, static_cast<int>(entrypoints.size()))));
  answer.hevc_main_decode =
      std::find(entrypoints.begin(), entrypoints.end(), VAEntrypointVLD) != entrypoints.end();
  return answer;
}

}  // namespace vykrtc::internal
