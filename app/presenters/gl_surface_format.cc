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

}  // namespace velmora::presenters
