#pragma once
// A media runtime whose reports are fixed, for tests that script their own
// sessions: such a test overrides CreateSession and nothing else.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "vykrtc/runtime.h"

namespace vykrtc::testing {

class StubRuntime : public Runtime {
 public:
  // `name` is the runtime's status text and video factory name.
  explicit StubRuntime(std::string name = "stub") : name_(std::move(name)) {}

  RuntimeDiagnostics GetDiagnostics() override {
    RuntimeDiagnostics diagnostics;
    diagnostics.status_text = name_;
    return diagnostics;
  }
  std::string_view StatusText() const override { return name_; }
  std::string_view VideoFactoryName() const override { return name_; }
  bool IsPlatformH265Available() const override { return true; }
  std::string_view PlatformH265Backend() const override { return "ffmpeg_software"; }
  std::string_view PlatformH265Diagnostics() const override { return ""; }
  int32_t DecoderCreateCount() const override { return 0; }
  int32_t DecoderDecodeCalls() const override { return 0; }
  std::string DecoderLastEvent() const override { return {}; }
  std::string DecoderInitEvents() const override { return {}; }
  std::unique_ptr<Session> CreateSession(const SessionConfig&, SessionObserver*) override { return nullptr; }

 private:
  const std::string name_;
};

}  // namespace vykrtc::testing
