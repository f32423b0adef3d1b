#include "app/thumbnails/thumbnail_diag.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace velmora::app {
namespace {

std::string ExecutablePath() {
  char buffer[4096];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

bool DecideThumbnailDiag(const char* variable, const std::string& executable_path) {
  if (variable != nullptr && variable[0] != '\0') return true;
  if (executable_path.empty()) return false;
  const std::size_t slash = executable_path.find_last_of('/');
  const std::string flag = (slash == std::string::npos ? std::string() : executable_path.substr(0, slash + 1)) +
                           "velmora_thumbnail_diag.flag";
  struct stat info {};
  return ::stat(flag.c_str(), &info) == 0;
}

bool IsThumbnailDiagEnabled() {
  // -1 until decided; two first callers may both decide, to the same answer.
  static std::atomic<int> decided{-1};
  int answer = decided.load();
  if (answer < 0) {
    answer = DecideThumbnailDiag(std::getenv("VYK_THUMBNAIL_DIAG"), ExecutablePath()) ? 1 : 0;
    decided.store(answer);
  }
  return answer == 1;
}

std::wstring BuildPreviewEventLine(const std::wstring& event, const PreviewEventFacts& f, std::int32_t pending_frames,
                                   const std::wstring& presenter_failure, const std::wstring& extra) {
  std::wstring line = L"[thumb-preview] " + event + L" device_id=" + std::to_wstring(f.device_id);
  if (!f.label_text.empty()) line += L" badge=" + f.label_text;
  line += L" hwnd=" + std::to_wstring(f.window) + L" has_frame=" + (f.has_frame ? L"1" : L"0") + L" frame=" +
          std::to_wstring(f.frame_width) + L"x" + std::to_wstring(f.frame_height) + L" rotation=" +
          std::to_wstring(f.frame_rotation) + L" pending_frames=" +
          std::to_wstring(static_cast<std::uint32_t>(pending_frames));
  if (!presenter_failure.empty()) line += L" presenter_failure=" + presenter_failure;
  if (!extra.empty()) line += L" " + extra;
  return line;
}

std::wstring PreviewStateSummary(const PreviewStateFacts& s) {
  return std::wstring(L"has_frame=") + (s.has_frame ? L"1" : L"0") + L" presented=" + (s.presented ? L"1" : L"0") +
         L" render_pending=" + (s.render_pending ? L"1" : L"0") + L" suspended=" + (s.suspended ? L"1" : L"0") +
         L" submit_count=" + std::to_wstring(s.submit_count) + L" render_count=" + std::to_wstring(s.render_count);
}

const wchar_t* RenderResultName(std::int32_t code) {
  switch (code) {
    case 0:
      return L"presented";
    case 1:
      return L"skipped";
    case 2:
      return L"busy";
    case 3:
      return L"failed";
    default:
      return L"unknown";
  }
}

bool PreviewSampleDue(std::uint64_t count, std::uint64_t gap_ms) {
  return count < 4 || count % 30 == 0 || gap_ms >= 120;
}

}  // namespace velmora::app
