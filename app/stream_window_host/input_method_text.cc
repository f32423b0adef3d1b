#include "app/stream_window_host/input_method_text.h"

#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QVariant>

namespace velmora::app::stream_window_host {
namespace {

// The video area is an editor with nothing around the cursor: the device
// holds the text, so the input method learns only where to show itself.
QVariant Answer(Qt::InputMethodQuery query, const QRect& cursor) {
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle:
      return cursor;
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhNone);
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
      return 0;
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
    case Qt::ImTextBeforeCursor:
    case Qt::ImTextAfterCursor:
      return QString();
    case Qt::ImReadOnly:
      return false;
    default:
      return {};
  }
}

}  // namespace

InputMethodText::InputMethodText(SendText send_text, CursorRect cursor_rect)
    : send_text_(std::move(send_text)), cursor_rect_(std::move(cursor_rect)) {}

bool InputMethodText::Handle(QEvent* event) {
  if (event->type() == QEvent::InputMethodQuery) {
    auto* query = static_cast<QInputMethodQueryEvent*>(event);
    const Qt::InputMethodQueries asked = query->queries();
    const QRect cursor = cursor_rect_ ? cursor_rect_() : QRect();
    for (int bit = 0; bit < 32; ++bit) {
      const auto one = static_cast<Qt::InputMethodQuery>(1u << bit);
      if (asked.testFlag(one)) query->setValue(one, Answer(one, cursor));
    }
    query->accept();
    return true;
  }
  if (event->type() == QEvent::InputMethod) {
    auto* input = static_cast<QInputMethodEvent*>(event);
    // The preedit is the input method's own business until it commits.
    const QString commit = input->commitString();
    if (!commit.isEmpty() && send_text_) send_text_(commit.toStdString());
    input->accept();
    return true;
  }
  return false;
}

}  // namespace velmora::app::stream_window_host
