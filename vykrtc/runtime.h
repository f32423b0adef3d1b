#pragma once
// The media library's root: one WebRTC engine (three threads and a peer
// connection factory) with the H.265 back end chosen for this machine.

#include <memory>
#include <string>
#include <string_view>

#include "vykrtc/runtime_records.h"
#include "vykrtc/session.h"

namespace vykrtc {

class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual RuntimeDiagnostics GetDiagnostics() = 0;
  virtual std::string_view StatusText() const = 0;
  virtual std::string_view VideoFactoryName() const = 0;
  virtual bool IsPlatformH265Available() const = 0;
  virtual std::string_view PlatformH265Backend() const = 0;
  virtual std::string_view PlatformH265Diagnostics() const = 0;
  virtual int32_t DecoderCreateCount() const = 0;
  virtual int32_t DecoderDecodeCalls() const = 0;
  virtual std::string DecoderLastEvent() const = 0;
  virtual std::string DecoderInitEvents() const = 0;
  // `observer` is not owned and may be null.
  virtual std::unique_ptr<Session> CreateSession(const SessionConfig& config, SessionObserver* observer) = 0;
};

bool HasNativeBackend();

// Never fails: what went wrong at start-up is the runtime's status text.
std::unique_ptr<Runtime> CreateRuntime(const RuntimeConfig& config);

}  // namespace vykrtc
