// Text from an input method: the composition stays here, each commit goes
// out as one text, and the candidate window is told where to open.

#include "app/stream_window_host/input_method_text.h"

#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::app::stream_window_host {
namespace {

TEST(InputMethodTextTest, APinyinCompositionSendsOnlyItsCommitAsOneText) {
  std::vector<std::string> sent;
  QRect cursor(0, 37, 1, 1);
  InputMethodText input([&](const std::string& text) { sent.push_back(text); }, [&] { return cursor; });

  // The input method asks whether the picture takes text and where to open.
  QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImCursorRectangle | Qt::ImSurroundingText);
  EXPECT_TRUE(input.Handle(&query));
  EXPECT_TRUE(query.value(Qt::ImEnabled).toBool());
  EXPECT_EQ(query.value(Qt::ImCursorRectangle).toRect(), QRect(0, 37, 1, 1)) << "no press yet: the picture's corner";
  cursor = QRect(212, 480, 1, 1);  // the user pressed there
  QInputMethodQueryEvent moved(Qt::ImCursorRectangle);
  input.Handle(&moved);
  EXPECT_EQ(moved.value(Qt::ImCursorRectangle).toRect(), QRect(212, 480, 1, 1));

  for (const QString& preedit : {QStringLiteral("n"), QStringLiteral("ni"), QStringLiteral("ni hao")}) {
    QInputMethodEvent composing(preedit, {});
    EXPECT_TRUE(input.Handle(&composing));
  }
  EXPECT_TRUE(sent.empty()) << "the composition is not the device's";
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("你好"));
  EXPECT_TRUE(input.Handle(&commit));
  QInputMethodEvent cleared;  // the input method closes its empty preedit
  EXPECT_TRUE(input.Handle(&cleared));
  EXPECT_EQ(sent, std::vector<std::string>{"你好"});

  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  EXPECT_FALSE(input.Handle(&key)) << "keys take the key path";
}

}  // namespace
}  // namespace velmora::app::stream_window_host
