#pragma once
// Text from an input method (pinyin through IBus or Fcitx, an accent
// composed with a dead key) as the device sees it: each committed string
// travels as one text, the composition in progress stays on this side (the
// device would otherwise type every letter of it), and the candidate window
// opens where the user last pressed in the picture. Keys the input method
// takes never reach the key path: the toolkit keeps them back.
// User-interface thread only.

#include <functional>
#include <string>

#include <QRect>

class QEvent;

namespace velmora::app::stream_window_host {

class InputMethodText {
 public:
  using SendText = std::function<void(const std::string& utf8)>;
  // Where the candidate window goes, in the receiving object's coordinates.
  using CursorRect = std::function<QRect()>;

  InputMethodText(SendText send_text, CursorRect cursor_rect);

  // True for an input method's event (a commit or a query), which it answered.
  bool Handle(QEvent* event);

 private:
  SendText send_text_;
  CursorRect cursor_rect_;
};

}  // namespace velmora::app::stream_window_host
