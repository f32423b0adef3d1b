#include "tools/local_service/peer/device_picture.h"

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/local_service/peer/device_control.h"

namespace velmora::local_service {
namespace {

constexpr size_t kMaxTypedBytes = 400;

// Removes the last UTF-8 character.
void EraseLastCharacter(std::string& text) {
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((byte & 0xC0) != 0x80) break;
  }
}

// Cuts a UTF-8 text into lines of at most `columns` characters, at line feeds too.
std::vector<std::string> Wrap(const std::string& text, size_t columns) {
  std::vector<std::string> lines(1);
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (text[i] == '\n') {
      lines.emplace_back();
      count = 0;
      continue;
    }
    if ((byte & 0xC0) != 0x80) {
      if (count == columns) {
        lines.emplace_back();
        count = 0;
      }
      ++count;
    }
    lines.back() += text[i];
  }
  return lines;
}

void Text(cairo_t* cairo, double x, double y, const std::string& text) {
  cairo_move_to(cairo, x, y);
  cairo_show_text(cairo, text.c_str());
}

}  // namespace

DevicePicture::DevicePicture(std::int64_t device_id, std::shared_ptr<DeviceControlState> control)
    : device_id_(device_id), control_(std::move(control)) {}

void DevicePicture::OnControlText(const std::string& text) {
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  const std::string type = message.value("type", nlohmann::json()).is_string() ? message["type"].get<std::string>() : "";
  try {
    std::lock_guard lock(mutex_);
    if (type == "touch") {
      touch_ = Touch{message.value("action", std::string()), message.value("x", 0.0), message.value("y", 0.0),
                     message.value("vw", 0), message.value("vh", 0)};
    } else if (type == "text") {
      typed_ += message.value("text", std::string());
    } else if (type == "key") {
      const std::string action = message.value("action", std::string());
      const std::string code = message.value("code", std::string());
      last_key_ = action + " " + code + " meta=" + std::to_string(message.value("meta", 0));
      if (action == "down" && code == "KEYCODE_DEL") EraseLastCharacter(typed_);
      if (action == "down" && code == "KEYCODE_ENTER") typed_ += '\n';
    } else if (type == "clipboard_set" && message.value("paste", false)) {
      typed_ += message.value("text", std::string());
    }
    if (typed_.size() > kMaxTypedBytes) typed_.erase(0, typed_.size() - kMaxTypedBytes);
  } catch (const nlohmann::json::exception&) {
    // A member of the wrong type: the device ignores the message.
  }
}

std::optional<DevicePicture::Touch> DevicePicture::LastTouch() const {
  std::lock_guard lock(mutex_);
  return touch_;
}

std::string DevicePicture::Typed() const {
  std::lock_guard lock(mutex_);
  return typed_;
}

std::string DevicePicture::LastKey() const {
  std::lock_guard lock(mutex_);
  return last_key_;
}

void DevicePicture::SetLandscape(bool landscape) {
  std::lock_guard lock(mutex_);
  landscape_ = landscape;
}

bool DevicePicture::Landscape() const {
  std::lock_guard lock(mutex_);
  return landscape_;
}

void DevicePicture::Draw(cairo_t* cairo, int width, int height) {
  std::optional<Touch> touch;
  std::string typed;
  std::string last_key;
  std::uint64_t frame = 0;
  {
    std::lock_guard lock(mutex_);
    touch = touch_;
    typed = typed_;
    last_key = last_key_;
    frame = ++frames_;
  }
  const std::string clipboard = control_ ? control_->Clipboard() : std::string();
  const double scale = width / 720.0;
  cairo_select_font_face(cairo, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  // Header: which device, and a counter that shows the stream is live.
  cairo_set_source_rgb(cairo, 0.14, 0.19, 0.28);
  cairo_rectangle(cairo, 0, 0, width, 70 * scale);
  cairo_fill(cairo);
  cairo_set_source_rgb(cairo, 1, 1, 1);
  cairo_set_font_size(cairo, 30 * scale);
  Text(cairo, 20 * scale, 46 * scale, "VYK device " + std::to_string(device_id_));
  char counter[32];
  std::snprintf(counter, sizeof counter, "#%llu", static_cast<unsigned long long>(frame));
  cairo_set_font_size(cairo, 22 * scale);
  Text(cairo, width - 150 * scale, 44 * scale, counter);

  // The input panel at the bottom.
  const double line = 32 * scale;
  const size_t columns = 40;
  std::vector<std::string> lines;
  char touch_line[160] = "touch -";
  if (touch) {
    std::snprintf(touch_line, sizeof touch_line, "touch %s x=%.3f y=%.3f vw=%d vh=%d", touch->action.c_str(),
                  touch->x, touch->y, touch->vw, touch->vh);
  }
  lines.push_back(touch_line);
  lines.push_back("key " + (last_key.empty() ? std::string("-") : last_key));
  lines.push_back("clipboard " + (clipboard.empty() ? std::string("-") : clipboard.substr(0, 120)));
  lines.push_back("typed:");
  std::vector<std::string> typed_lines = Wrap(typed, columns);
  if (typed_lines.size() > 6) typed_lines.erase(typed_lines.begin(), typed_lines.end() - 6);
  lines.insert(lines.end(), typed_lines.begin(), typed_lines.end());
  const double panel_top = height - line * (static_cast<double>(lines.size()) + 1);
  cairo_set_source_rgb(cairo, 0.08, 0.10, 0.15);
  cairo_rectangle(cairo, 0, panel_top, width, height - panel_top);
  cairo_fill(cairo);
  cairo_set_source_rgb(cairo, 0.85, 0.95, 0.85);
  cairo_set_font_size(cairo, 22 * scale);
  for (size_t i = 0; i < lines.size(); ++i) Text(cairo, 16 * scale, panel_top + line * (static_cast<double>(i) + 1), lines[i]);

  // The marker, last so nothing covers it: where the touch landed in the picture.
  if (touch) {
    const double x = std::clamp(touch->x, 0.0, 1.0) * width;
    const double y = std::clamp(touch->y, 0.0, 1.0) * height;
    const double radius = std::max(14.0, 26 * scale);
    cairo_new_path(cairo);  // the text left a current point behind
    cairo_arc(cairo, x, y, radius, 0, 6.283185307179586);
    cairo_set_source_rgb(cairo, kMarkerRed / 255.0, kMarkerGreen / 255.0, kMarkerBlue / 255.0);
    cairo_fill_preserve(cairo);
    cairo_set_line_width(cairo, 3 * scale);
    cairo_set_source_rgb(cairo, 1, 1, 1);
    cairo_stroke(cairo);
  }
}

}  // namespace velmora::local_service
