#pragma once
// The answer of the graphics check role: can this machine draw the video
// with OpenGL? The OpenGL presenter needs OpenGL 3.3 core or OpenGL ES 3.0,
// and on a software rasteriser it costs several times the CPU of the
// software presenter, so such a renderer does not count. A compatibility
// context of 3.3 or newer counts as well: it offers all of 3.3 core, and
// drivers never give compatibility a newer version than core.

#include <string>

namespace velmora::app {

// What an offscreen context told about itself.
struct GlContextFacts {
  bool context_created = false;
  std::string renderer;  // GL_RENDERER
  std::string version;   // GL_VERSION, e.g. "4.5 (Core Profile) Mesa 22.3.6" or "OpenGL ES 3.2 Mesa ..."
  bool gles = false;
};

struct GlVideoVerdict {
  bool can_draw = false;
  std::string report;  // lines for the user: renderer, version, the answer and why
};

GlVideoVerdict JudgeGlVideo(const GlContextFacts& facts);

// Makes an offscreen context the way the presenter would and reads its
// facts; no window is shown. Needs the toolkit's application object.
GlContextFacts ProbeGlContext();

}  // namespace velmora::app
