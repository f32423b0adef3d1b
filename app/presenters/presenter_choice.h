#pragma once
// Which presenter a process uses, chosen once at start-up. Without a GPU the
// software presenter costs several times less CPU than OpenGL on a software
// rasterizer, so OpenGL is used only where a hardware renderer answers.
//
// Order: VYKRTC_DISABLE_D3D12_DIRECT=1 forces software; else a setting of
// "software" or "opengl" (from the caller's configuration); else the
// environment's VELMORA_PRESENTER_OVERRIDE with the same values; else the
// GL_RENDERER of a probe context. OpenGL asked for where no context can be
// made, or only one older than the OpenGL presenter can draw with, falls back
// to software. "auto" or an empty value decides nothing.

#include <string>
#include <string_view>

#include "app/presenters/presenter_records.h"

namespace velmora::presenters {

struct GlRendererProbe {
  bool context_created = false;
  std::string renderer;  // GL_RENDERER
  std::string version;   // GL_VERSION
  // The context's version by the OpenGL presenter's own rule: a driver may
  // make an older context than asked for, which the presenter then refuses.
  bool version_supported = true;
  std::string context_version;  // "2.1"
};

// Makes a context current on an offscreen surface and reads its strings.
// UI thread, with the QGuiApplication created.
GlRendererProbe ProbeGlRenderer();

// llvmpipe, softpipe, swrast, lavapipe and their kind.
bool IsSoftwareRasterizer(std::string_view renderer);

struct PresenterChoiceFacts {
  std::string setting_override;
  std::string environment_override;  // VELMORA_PRESENTER_OVERRIDE
  bool direct_disabled = false;      // VYKRTC_DISABLE_D3D12_DIRECT is exactly "1"
  GlRendererProbe probe;
};

struct PresenterChoice {
  PresenterKind kind = PresenterKind::kSoftware;
  std::string reason;  // one log line: "[presenter] choice=<kind> reason=..."
};

PresenterChoice DecidePresenterKind(const PresenterChoiceFacts& facts);

// Reads the environment, probes GL only when nothing forces the software
// presenter, and decides. UI thread, with the QGuiApplication created.
PresenterChoice ChoosePresenterKind(std::string_view setting_override);

}  // namespace velmora::presenters
