#pragma once
// Where the cloud-drive page puts its upload card and the push-target panel
// below it, in the left column of the page body. Pure geometry in device
// pixels: every length is given at 96 DPI and scaled on its own.

#include <vector>

namespace velmora::app {

struct PageRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const PageRect&) const = default;
};

// value · dpi / 96 rounded to the nearest integer; a dpi of 0 counts as 96.
int ScalePixels(int value, int dpi);

struct UploadCardLayout {
  PageRect card;
  PageRect select_devices_button;
  PageRect upload_button;
};

struct PushPanelLayout {
  PageRect panel;
  PageRect title;
  PageRect hint;
  PageRect summary;  // no height when the summary line is not needed
  PageRect empty_text;
  std::vector<PageRect> tiles;  // at most two
};

UploadCardLayout LayoutUploadCard(const PageRect& body, int dpi);
// The summary line is needed when some ticked device has no lease or there
// are more than two targets.
PushPanelLayout LayoutPushTargetPanel(const PageRect& body, int dpi, bool summary_needed);

}  // namespace velmora::app
