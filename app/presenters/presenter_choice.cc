#include "app/presenters/presenter_choice.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "app/presenters/gl_surface_format.h"

namespace velmora::presenters {

namespace {

std::string Lowercase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

enum class Override { kNone, kSoftware, kOpenGl, kInvalid };

Override ParseOverride(std::string_view value) {
  const std::string lower = Lowercase(value);
  if (lower.empty() || lower == "auto") return Override::kNone;
  if (lower == "software" || lower == "soft" || lower == "sw") return Override::kSoftware;
  if (lower == "opengl" || lower == "gl") return Override::kOpenGl;
  return Override::kInvalid;
}

std::string ReadEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

PresenterChoice Choose(PresenterKind kind, const std::string& reason) {
  return PresenterChoice{kind, std::string("[presenter] choice=") + PresenterKindName(kind) +
                                   " reason=" + reason};
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// " context_version=2.1 renderer=\"...\" version=\"...\"": what the driver
// gave, beside the 3.3 core or ES 3.0 the presenter needs.
std::string VersionFacts(const GlRendererProbe& probe) {
  return " context_version=" + probe.context_version + " renderer=" + Quoted(probe.renderer) +
         " version=" + Quoted(probe.version);
}

}  // namespace

GlRendererProbe ProbeGlRenderer() {
  GlRendererProbe probe;
  QOpenGLContext context;
  context.setFormat(PresenterGlSurfaceFormat());
  if (!context.create()) return probe;
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) return probe;
  probe.context_created = true;
  probe.version_supported = PresenterGlVersionSupported(context.format());
  probe.context_version = PresenterGlVersionText(context.format());
  QOpenGLFunctions* functions = context.functions();
  auto read = [functions](GLenum name) {
    const auto* text = reinterpret_cast<const char*>(functions->glGetString(name));
    return std::string(text != nullptr ? text : "");
  };
  probe.renderer = read(GL_RENDERER);
  probe.version = read(GL_VERSION);
  context.doneCurrent();
  return probe;
}

bool IsSoftwareRasterizer(std::string_view renderer) {
  static constexpr std::string_view kSoftwareRenderers[] = {
      "llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "lavapipe",
      "microsoft basic render"};
  const std::string lower = Lowercase(renderer);
  return std::any_of(std::begin(kSoftwareRenderers), std::end(kSoftwareRenderers),
                     [&lower](std::string_view name) { return lower.find(name) != std::string::npos; });
}

PresenterChoice DecidePresenterKind(const PresenterChoiceFacts& facts) {
  if (facts.direct_disabled) return Choose(PresenterKind::kSoftware, "direct_disabled_by_env");
  Override forced = ParseOverride(facts.setting_override);
  std::string source = "setting";
  if (forced == Override::kNone || forced == Override::kInvalid) {
    const Override from_environment = ParseOverride(facts.environment_override);
    if (from_environment != Override::kNone) {
      forced = from_environment;
      source = "env";
    }
  }
  if (forced == Override::kSoftware) return Choose(PresenterKind::kSoftware, source + "_override");
  if (forced == Override::kOpenGl) {
    if (facts.probe.context_created && !facts.probe.version_supported) {
      return Choose(PresenterKind::kSoftware, source + "_override_gl_version_unsupported" +
                                                  VersionFacts(facts.probe));
    }
    if (facts.probe.context_created) {
      return Choose(PresenterKind::kOpenGl,
                    source + "_override renderer=" + Quoted(facts.probe.renderer));
    }
    return Choose(PresenterKind::kSoftware, source + "_override_without_gl_context");
  }
  if (!facts.probe.context_created) return Choose(PresenterKind::kSoftware, "no_gl_context");
  if (!facts.probe.version_supported) {
    return Choose(PresenterKind::kSoftware, "gl_version_unsupported" + VersionFacts(facts.probe));
  }
  if (IsSoftwareRasterizer(facts.probe.renderer)) {
    return Choose(PresenterKind::kSoftware,
                  "software_rasterizer renderer=" + Quoted(facts.probe.renderer));
  }
  return Choose(PresenterKind::kOpenGl, "hardware_renderer renderer=" +
                                            Quoted(facts.probe.renderer) +
                                            " version=" + Quoted(facts.probe.version));
}

PresenterChoice ChoosePresenterKind(std::string_view setting_override) {
  PresenterChoiceFacts facts;
  facts.setting_override = std::string(setting_override);
  facts.environment_override = ReadEnvironment("VELMORA_PRESENTER_OVERRIDE");
  facts.direct_disabled = ReadEnvironment("VYKRTC_DISABLE_D3D12_DIRECT") == "1";
  const bool software_forced =
      facts.direct_disabled || ParseOverride(facts.setting_override) == Override::kSoftware ||
      (ParseOverride(facts.setting_override) != Override::kOpenGl &&
       ParseOverride(facts.environment_override) == Override::kSoftware);
  if (!software_forced) facts.probe = ProbeGlRenderer();
  return DecidePresenterKind(facts);
}

}  // namespace velmora::presenters
