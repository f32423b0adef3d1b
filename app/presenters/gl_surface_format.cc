#include "app/presenters/gl_surface_format.h"

#include <QOpenGLContext>

namespace velmora::presenters {

QSurfaceFormat PresenterGlSurfaceFormat() {
  QSurfaceFormat format;
  if (QOpenGLContext::openGLModuleType() == QOpenGLContext::LibGLES) {
    format.setRenderableType(QSurfaceFormat::OpenGLES);
    format.setVersion(3, 0);
  } else {
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
  }
  format.setDepthBufferSize(0);
  format.setStencilBufferSize(0);
  format.setSwapInterval(0);
  format.setOption(QSurfaceFormat::ResetNotification);
  return format;
}

bool PresenterGlVersionSupported(const QSurfaceFormat& format) {
  const auto version = format.version();
  if (format.renderableType() == QSurfaceFormat::OpenGLES) return version >= qMakePair(3, 0);
  return version >= qMakePair(3, 3);
}

std::string PresenterGlVersionText(const QSurfaceFormat& format) {
  return std::to_string(format.majorVersion()) + "." + std::to_string(format.minorVersion());
}

}  // namespace velmora::presenters
