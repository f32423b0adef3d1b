#include <cairo.h>
#include <gtest/gtest.h>

#include "tools/local_service/peer/device_picture.h"
#include "tools/local_service/peer/simulated_devices.h"

namespace velmora::local_service {
namespace {

TEST(SimulatedDevice, ThePictureFollowsTheInput) {
  auto control = std::make_shared<DeviceControlState>();
  DevicePicture picture(42, control);
  for (const char* text : {
           R"({"action":"down","buttons":1,"pointer_id":-1,"pressure":1.0,"type":"touch","vh":1280,"vw":720,"x":0.25,"y":0.75})",
           R"({"text":"ab","type":"text"})", R"({"action":"down","code":"KEYCODE_DEL","meta":0,"repeat":1,"type":"key"})",
           R"({"text":"中","type":"text"})", R"({"action":"down","code":"KEYCODE_ENTER","meta":0,"repeat":1,"type":"key"})",
           R"({"paste":true,"text":"xy","type":"clipboard_set"})", R"({"type":"touch","x":"bad"})", "not json"}) {
    picture.OnControlText(text);
  }
  const auto touch = picture.LastTouch();
  ASSERT_TRUE(touch);
  EXPECT_EQ(touch->action, "down");
  EXPECT_DOUBLE_EQ(touch->x, 0.25);
  EXPECT_EQ(touch->vw, 720);
  EXPECT_EQ(picture.Typed(), "a\xE4\xB8\xAD\nxy");
  EXPECT_EQ(picture.LastKey(), "down KEYCODE_ENTER meta=0");

  // The marker lands where the touch's fractions point in the picture.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 720, 1280);
  cairo_t* cairo = cairo_create(surface);
  picture.Draw(cairo, 720, 1280);
  cairo_surface_flush(surface);
  const auto pixel = [&](int x, int y) {
    const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    const auto value = reinterpret_cast<const std::uint32_t*>(row)[x];
    return std::tuple<int, int, int>((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
  };
  EXPECT_EQ(pixel(180, 960), std::make_tuple(255, 40, 40));
  EXPECT_NE(pixel(540, 320), std::make_tuple(255, 40, 40));
  cairo_destroy(cairo);
  cairo_surface_destroy(surface);
}

TEST(SimulatedDevice, EachDeviceHasItsOwnRecordAndClipboard) {
  auto all = std::make_shared<DeviceControlState>();
  SimulatedDevices devices(all);
  devices.SetClipboardOfAll("shared");
  const auto five = devices.For(5);
  const auto seven = devices.For(7);
  EXPECT_EQ(devices.For(5).control, five.control) << "one device per id";
  seven.control->SetClipboard("seven");
  EXPECT_EQ(five.control->Clipboard(), "shared");
  EXPECT_EQ(seven.control->OnControlText(R"({"copy_key":"copy","type":"clipboard_get"})"),
            R"({"ok":true,"text":"seven","type":"clipboard"})");
  EXPECT_EQ(devices.Ids(), (std::vector<std::int64_t>{5, 7}));
  EXPECT_FALSE(devices.Find(9));
}

}  // namespace
}  // namespace velmora::local_service
