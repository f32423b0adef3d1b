#pragma once
// What a render pass reports and what a presenter is set up with.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/presenters/video_geometry.h"

namespace velmora::presenters {

enum class PresenterKind { kSoftware, kOpenGl };

const char* PresenterKindName(PresenterKind kind);  // "software" or "opengl"

enum PresenterRenderCode : int32_t {
  kPresented = 0,
  kNothingPresented = 1,  // no pending frame
  kNotReady = 2,          // try again once the drawable can be drawn (exposed)
  kFailed = 3,
};

// One render pass. The frame facts are those of the frame that was taken, and
// stay at their starting values when none was.
struct PresenterRenderResult {
  int32_t code = kNothingPresented;
  uint64_t frame_id = 0;
  int32_t display_width = 0;  // after rotation
  int32_t display_height = 0;
  int32_t rotation = 0;  // normalised
  int32_t poc = 0;
  int32_t slice_type = -1;
  uint32_t requested_refs = 0;
  uint32_t requested_before = 0;
  uint32_t requested_after = 0;
  uint32_t refs = 0;
  std::optional<int32_t> requested_poc;
  std::optional<int32_t> resolved_poc;
  bool irap = false;
  bool idr = false;
  std::wstring failure;         // the last error after the pass; empty after a success
  bool needs_recovery = false;  // the host should rebuild its renderer
};

// True for failures that only a new renderer cures: a lost or unusable
// context, a failed swap, a creation that failed part-way.
bool RequiresRendererRecovery(std::wstring_view failure);

struct ClearColor {
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  float alpha = 1.0f;
  friend bool operator==(const ClearColor&, const ClearColor&) = default;
};

using PresenterLogCallback = std::function<void(const std::wstring&)>;

// The settings every presenter holds; they survive a Reset.
struct PresenterSettings {
  bool stretch_to_window = false;
  bool use_waitable_swap_chain = true;  // stored for callers that set it; no effect here
  bool use_video_processor = false;     // stored for callers that set it; no effect here
  ContentInsets content_insets;
  ClearColor clear_color;
};

}  // namespace velmora::presenters
