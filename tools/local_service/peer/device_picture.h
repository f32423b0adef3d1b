#pragma once
// What a simulated phone shows: a marker where the last touch landed, the
// text typed so far, the last key and the clipboard it holds, so that a
// person watching the stream (or a screenshot test) sees input arrive.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

typedef struct _cairo cairo_t;

namespace velmora::local_service {

class DeviceControlState;

class DevicePicture {
 public:
  // `control` is the device's control record, read for its clipboard.
  DevicePicture(std::int64_t device_id, std::shared_ptr<DeviceControlState> control);

  // Takes in a control text the device received; never throws.
  void OnControlText(const std::string& text);
  // Paints the device's screen of that size (the background is already there).
  void Draw(cairo_t* cairo, int width, int height);

  struct Touch {
    std::string action;
    double x = 0;
    double y = 0;
    int vw = 0;
    int vh = 0;
  };
  std::optional<Touch> LastTouch() const;
  std::string Typed() const;
  std::string LastKey() const;
  // The phone turned on its side (or back): its peer streams the picture
  // landscape from the next frame on, and a session that starts later
  // begins landscape.
  void SetLandscape(bool landscape);
  bool Landscape() const;

  // The marker's colour, for tests that look for it on screen.
  static constexpr int kMarkerRed = 255;
  static constexpr int kMarkerGreen = 40;
  static constexpr int kMarkerBlue = 40;

 private:
  const std::int64_t device_id_;
  const std::shared_ptr<DeviceControlState> control_;
  mutable std::mutex mutex_;  // guards everything below
  std::optional<Touch> touch_;
  std::string typed_;
  std::string last_key_;
  bool landscape_ = false;
  std::uint64_t frames_ = 0;
};

}  // namespace velmora::local_service
