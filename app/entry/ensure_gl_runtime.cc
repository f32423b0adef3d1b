#include <cstdio>
#include <cstdlib>

#include <QGuiApplication>

#include "app/entry/gl_video_check.h"
#include "app/entry/roles.h"
#include "base/text_conversion.h"
#include "platform/display_connection.h"

namespace velmora::app {
namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

// No shader compiler to provision here: the presenters draw with OpenGL, so
// the role answers whether they can, printing what it found.
bool EnsureD3DCompilerRuntime(std::wstring& error) {
  // No window is needed: the offscreen platform makes its contexts on the X
  // server, and a Wayland-only session keeps the toolkit's own choice.
  if (!IsSet("QT_QPA_PLATFORM") && !(IsSet("WAYLAND_DISPLAY") && !IsSet("DISPLAY"))) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  GlVideoVerdict verdict;
  const platform::DisplayCheck display = platform::CheckDisplay();
  if (display.reachable) {
    static int argc = 1;
    static char name[] = "velmora_controller_app";
    static char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);
    verdict = JudgeGlVideo(ProbeGlContext());
  } else {
    verdict = JudgeGlVideo(GlContextFacts{});
    verdict.report += "no display answers (" + display.detail + ")\n";
  }
  std::fputs(verdict.report.c_str(), stdout);
  std::fflush(stdout);
  if (!verdict.can_draw) error = Utf8ToWide(verdict.report);
  return verdict.can_draw;
}

}  // namespace velmora::app
