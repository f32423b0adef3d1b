#include "app/presenters/presenter_choice.h"

#include <gtest/gtest.h>


namespace velmora::presenters {
namespace {

TEST(PresenterChoiceTest, DecisionTable) {
  const GlRendererProbe hardware{true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "4.6 (Core Profile) Mesa"};
  const GlRendererProbe llvmpipe{true, "llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Core Profile) Mesa"};
  const GlRendererProbe none{};
  // A hardware driver that made only an OpenGL 2.1 context.
  const GlRendererProbe old_driver{true, "Mesa Intel(R) GMA 4500", "2.1 Mesa 22.3.6", false, "2.1"};
  const struct {
    const char* name;
    std::string setting;
    std::string environment;
    bool direct_disabled;
    GlRendererProbe probe;
    PresenterKind kind;
    const char* reason;
  } cases[] = {
      {"hardware", "", "", false, hardware, PresenterKind::kOpenGl, "hardware_renderer"},
      {"software rasterizer", "", "", false, llvmpipe, PresenterKind::kSoftware, "software_rasterizer"},
      {"no context", "", "", false, none, PresenterKind::kSoftware, "no_gl_context"},
      {"auto setting", "auto", "", false, hardware, PresenterKind::kOpenGl, "hardware_renderer"},
      {"setting forces gl on llvmpipe", "opengl", "", false, llvmpipe, PresenterKind::kOpenGl, "setting_override"},
      {"setting forces software", "Software", "", false, hardware, PresenterKind::kSoftware, "setting_override"},
      {"setting beats environment", "software", "gl", false, hardware, PresenterKind::kSoftware, "setting_override"},
      {"environment when no setting", "", "opengl", false, llvmpipe, PresenterKind::kOpenGl, "env_override"},
      {"unknown setting falls through", "vulkan", "", false, llvmpipe, PresenterKind::kSoftware, "software_rasterizer"},
      {"gl forced without a context", "opengl", "", false, none, PresenterKind::kSoftware, "setting_override_without_gl_context"},
      {"context too old for the presenter", "", "", false, old_driver, PresenterKind::kSoftware,
       "gl_version_unsupported context_version=2.1 renderer=\"Mesa Intel(R) GMA 4500\""},
      {"gl forced on a context too old", "opengl", "", false, old_driver, PresenterKind::kSoftware,
       "setting_override_gl_version_unsupported context_version=2.1"},
      {"gl forced by environment on a context too old", "", "gl", false, old_driver, PresenterKind::kSoftware,
       "env_override_gl_version_unsupported"},
      {"direct disabled wins", "opengl", "opengl", true, hardware, PresenterKind::kSoftware, "direct_disabled_by_env"},
  };
  for (const auto& c : cases) {
    const PresenterChoice choice =
        DecidePresenterKind(PresenterChoiceFacts{c.setting, c.environment, c.direct_disabled, c.probe});
    EXPECT_EQ(choice.kind, c.kind) << c.name;
    EXPECT_NE(choice.reason.find(std::string("reason=") + c.reason), std::string::npos)
        << c.name << ": " << choice.reason;
    EXPECT_EQ(choice.reason.rfind("[presenter] choice=", 0), 0u) << choice.reason;
  }
  for (const char* name : {"llvmpipe (LLVM 15)", "softpipe", "Mesa swrast", "Software Rasterizer",
                           "Google SwiftShader", "LAVAPIPE"}) {
    EXPECT_TRUE(IsSoftwareRasterizer(name)) << name;
  }
  EXPECT_FALSE(IsSoftwareRasterizer("AMD Radeon RX 6600 (radeonsi, navi23)"));
}

}  // namespace
}  // namespace velmora::presenters
