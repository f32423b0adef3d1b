#include <dlfcn.h>

#include "app/entry/roles.h"
#include "app/foundation/text_conversion.h"

namespace velmora::app {

// No shader compiler to provision here: the presenters draw with OpenGL, so
// the role checks that an OpenGL library can be loaded.
bool EnsureD3DCompilerRuntime(std::wstring& error) {
  for (const char* library : {"libGL.so.1", "libOpenGL.so.0"}) {
    if (void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL)) {
      ::dlclose(handle);
      return true;
    }
    const char* reason = ::dlerror();
    error = Utf8ToWide(reason != nullptr ? reason : library);
  }
  return false;
}

}  // namespace velmora::app
