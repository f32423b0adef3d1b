#pragma once
// The thumbnail diagnostics switch: on when VYK_THUMBNAIL_DIAG holds any
// non-empty value, or when "velmora_thumbnail_diag.flag" (a file or a
// folder) lies beside the executable. Decided once per process, at its first
// use; later changes have no effect.

#include <cstdint>
#include <string>

namespace velmora::app {

bool IsThumbnailDiagEnabled();

// The decision itself, for tests: the variable's value (null when unset)
// and the executable's path.
bool DecideThumbnailDiag(const char* variable, const std::string& executable_path);

// One "[thumb-preview] <event>" line of a card.
struct PreviewEventFacts {
  std::int64_t device_id = 0;
  std::wstring label_text;
  std::uint64_t window = 0;  // the preview widget's identity
  bool has_frame = false;
  std::int32_t frame_width = 0;
  std::int32_t frame_height = 0;
  std::int32_t frame_rotation = 0;
};

// "[thumb-preview] <event> device_id=<id>[ badge=<label>] hwnd=<n> has_frame=<0|1>
// frame=<w>x<h> rotation=<r> pending_frames=<n>[ presenter_failure=<text>][ <extra>]"
std::wstring BuildPreviewEventLine(const std::wstring& event, const PreviewEventFacts& facts,
                                   std::int32_t pending_frames, const std::wstring& presenter_failure,
                                   const std::wstring& extra);

// The preview's state as the "[thumb-diag]" render lines give it:
// "has_frame=<0|1> presented=<0|1> render_pending=<0|1> suspended=<0|1>
// submit_count=<n> render_count=<n>".
struct PreviewStateFacts {
  bool has_frame = false;
  bool presented = false;
  bool render_pending = false;
  bool suspended = false;
  std::uint64_t submit_count = 0;
  std::uint64_t render_count = 0;
};
std::wstring PreviewStateSummary(const PreviewStateFacts& state);

// A presenter's render outcome by name: "presented", "skipped", "busy",
// "failed", and "unknown" for any other code.
const wchar_t* RenderResultName(std::int32_t code);

// Sampling of the per-frame diagnostics lines: the first three, every 30th,
// and any that follows the previous one by 120 ms or more.
bool PreviewSampleDue(std::uint64_t count, std::uint64_t gap_ms);

}  // namespace velmora::app
