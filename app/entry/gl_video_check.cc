#include "app/entry/gl_video_check.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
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
  if (!facts.context_created) {
    add("no OpenGL context could be made");
  } else {
    const auto [major, minor] = ParseVersion(facts.version);
    const bool new_enough = facts.gles ? major >= 3 : major > 3 || (major == 3 && minor >= 3);
    if (!new_enough) {
      const std::string found = std::to_string(major) + "." + std::to_string(minor);
      add(facts.gles ? "OpenGL ES " + found + " is older than 3.0" : "OpenGL " + found + " is older than 3.3");
    }
    if (presenters::IsSoftwareRasterizer(facts.renderer)) add("the renderer is a software rasteriser");
  }
  verdict.can_draw = problems.empty();
  verdict.report += verdict.can_draw ? "OpenGL can draw the video\n" : "OpenGL cannot draw the video: " + problems + "\n";
  return verdict;
}

GlContextFacts ProbeGlContext() {
  GlContextFacts facts;
  QOpenGLContext context;
  context.setFormat(presenters::PresenterGlSurfaceFormat());
  if (!context.create()) return facts;
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) return facts;
  facts.context_created = true;
  QOpenGLFunctions* functions = context.functions();
  auto read = [functions](GLenum name) {
    const auto* text = reinterpret_cast<const char*>(functions->glGetString(name));
    return std::string(text != nullptr ? text : "");
  };
  facts.renderer = read(GL_RENDERER);
  facts.version = read(GL_VERSION);
  facts.gles = context.isOpenGLES();
  context.doneCurrent();
  return facts;
}

}  // namespace velmora::app
