#pragma once
// The executable's three roles, picked by the first argument that equals a
// role switch byte for byte; the program name is never examined.

namespace velmora::app {

enum class AppRole {
  kShell,                    // no switch
  kStreamWindowHost,         // "--stream-window-host" or "--stream-popup"
  kEnsureD3DCompilerRuntime  // "--ensure-d3dcompiler-runtime"
};

AppRole SelectRole(int argc, const char* const* argv);

}  // namespace velmora::app
