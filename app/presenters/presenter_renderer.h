#pragma once
// The renderer step of a presenter: the part that differs between drawing
// with OpenGL and drawing in software. The presenter core runs it with its
// render lock held, one pass at a time.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/presenters/presenter_records.h"
#include "app/presenters/video_geometry.h"
#include "vykrtc/decoded_video_frame.h"

namespace velmora::presenters {

struct RenderPass {
  const vykrtc::DecodedVideoFrame& frame;
  PixelRect client;
  PixelRect content;
  PixelRect drawing;
  RotatedFrameGeometry geometry;
  PresenterSettings settings;
};

// `code` is a PresenterRenderCode; `error` becomes the presenter's last error
// (empty with code 0).
struct RenderStep {
  int32_t code = kPresented;
  std::string error;
};

// Log lines gathered while the render lock is held and handed to the log
// callback once it is released.
class PresenterLog {
 public:
  explicit PresenterLog(bool enabled) : enabled_(enabled) {}
  bool enabled() const { return enabled_; }
  void Add(std::string line) {
    if (enabled_) lines_.push_back(std::move(line));
  }
  std::vector<std::string>& lines() { return lines_; }

 private:
  bool enabled_;
  std::vector<std::string> lines_;
};

// Times one step of a reset and logs "<prefix><name> elapsed_ms=<n>" when it
// ends.
class TimedStep {
 public:
  TimedStep(PresenterLog& log, std::string line)
      : log_(log), line_(std::move(line)), start_(std::chrono::steady_clock::now()) {}
  ~TimedStep();
  TimedStep(const TimedStep&) = delete;
  TimedStep& operator=(const TimedStep&) = delete;

 private:
  PresenterLog& log_;
  std::string line_;
  std::chrono::steady_clock::time_point start_;
};

class PresenterRenderer {
 public:
  virtual ~PresenterRenderer() = default;

  virtual std::string_view log_tag() const = 0;       // "[gl]" or "[software]"
  virtual std::string_view error_prefix() const = 0;  // "gl_" or "sw_"
  virtual ContentRectRule content_rule() const = 0;
  virtual bool HasDeviceObjects() const = 0;

  virtual RenderStep Render(const RenderPass& pass, PresenterLog& log) = 0;
  // The two halves of a reset, with the mailbox cleared between them.
  virtual void FinishPendingWork(bool wait_for_idle, PresenterLog& log) = 0;
  virtual void ReleaseDeviceObjects(PresenterLog& log) = 0;
};

}  // namespace velmora::presenters
