/*
 * Splits the check in two: ProbeGlContext gathers facts from a real context, and JudgeGlVideo
 * turns facts into a verdict without touching OpenGL. A caller without a display can therefore
 * pass default facts and still get a full report. The verdict is positive exactly when no problem
 * was collected.
 */
#include "app/entry/gl_video_check.h"

#include <QSurfaceFormat>
#include <cstdio>
#include <utility>

#include "app/presenters/gl_surface_format.h"
#include "app/presenters/presenter_choice.h"

namespace velmora::app {
namespace {

// The first "major.minor" in GL_VERSION (after "OpenGL ES " for ES).
std::pair<int, int> ParseVersion(const std::string& text) {
  int major = 0;
  int minor = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Tries each start position until a number, a dot and a number match. "OpenGL ES 3.2 Mesa"
    // fails on the letters and matches at the space before 3, as %d skips leading blanks, giving
    // {3, 2}. Text without such a pair gives {0, 0}.
    if (std::sscanf(text.c_str() + i, "%d.%d", &major, &minor) == 2) return {major, minor};
    major = minor = 0;
  }
  return {0, 0};
}

std::string OrNone(const std::string& text) { return text.empty() ? "(none)" : text; }

}  // namespace

GlVideoVerdict JudgeGlVideo(const GlContextFacts& facts) {
  GlVideoVerdict verdict;
  verdict.report = "renderer: " + OrNone(facts.renderer) + "\nversion: " + OrNone(facts.version) + "\n";
  std::string problems;
  auto add = [&problems](const std::string& problem) { problems += (problems.empty() ? "" : "; ") + problem; };
  // Without a context there is no version or renderer to judge, so this stays the sole reason.
  if (!facts.context_created) {
    add("no OpenGL context could be made");
  } else {
    const auto [major, minor] = ParseVersion(facts.version);
    QSurfaceFormat format;
    format.setRenderableType(facts.gles ? QSurfaceFormat::OpenGLES : QSurfaceFormat::OpenGL);
    format.setVersion(major, minor);
    const bool new_enough = presenters::PresenterGlVersionSupported(format);
    if (!new_enough) {
      const std::string found = std::to_string(major) + "." + std::to_string(minor);
      add(facts.gles ? "OpenGL ES " + found + " is older than 3.0" : "OpenGL " + found + " is older than 3.3");
    }
    // Checked even when the version is too old, so the report can name both reasons, joined by ";
    // ".
    if (presenters::IsSoftwareRasterizer(facts.renderer)) add("the renderer is a software rasteriser");
  }
  verdict.can_draw = problems.empty();
  verdict.report += verdict.can_draw ? "OpenGL can draw the video\n" : "OpenGL cannot draw the video: " + problems + "\n";
  return verdict;
}

GlContextFacts ProbeGlContext() {
  // The presenter's own probe, so the check and the presenter choice can never
  // make their contexts differently.
  const presenters::GlRendererProbe probe = presenters::ProbeGlRenderer();
  GlContextFacts facts;
  facts.context_created = probe.context_created;
  facts.renderer = probe.renderer;
  facts.version = probe.version;
  // An OpenGL ES context's GL_VERSION always begins so.
  facts.gles = probe.version.rfind("OpenGL ES", 0) == 0;
  return facts;
}

}  // namespace velmora::app
