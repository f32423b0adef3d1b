// The shell going away under the feature pages: a flow whose modal step
// returns after the exit began, and workers whose results arrive after the
// window is gone (run under the address and thread sanitizers too).
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/shell/shell_view.h"
#include "tests/shell/pages/pages_window_fixture.h"

namespace velmora::app::testing {
namespace {

using nlohmann::json;

class TeardownWindowTest : public PagesWindowTest {
 protected:
  void SetUp() override {
    StartService();
    OpenShell();
    ASSERT_TRUE(SignIn());
  }
};

TEST_F(TeardownWindowTest, AFlowMakesNoCallOnceTheExitBegan) {
  SetActivePage(window(), &state(), 0, [](QWidget* w, ShellState* s) { SyncShellControls(w, s); });
  state().device_list_tab = kGroupsTab;
  LayoutShellWindow(window(), &state());
  QPointer<ShellWindow> shell = window();
  Script({ChooseMenuItem(0), [shell](QWidget* modal, SeenModal&) {
            // The name is confirmed, and the shell closes before the prompt
            // has returned to its flow.
            modal->findChild<QLineEdit*>(QStringLiteral("text_input_edit"))->setText(QStringLiteral("迟到的组"));
            modal->findChild<QPushButton*>(QStringLiteral("text_input_ok"))->click();
            shell->close();
            return true;
          }});
  shell->page_actions().ShowGroupMenu(*shell, *shell->state());
  ASSERT_TRUE(ScriptDone());
  EXPECT_TRUE(Seen("/device-groups").empty() || LastBody("/device-groups").is_null());
}

TEST_F(TeardownWindowTest, WorkersPostingAfterTheWindowIsGoneAreHarmless) {
  Fail("/files", 0, "", 1500);
  Fail("/app/windows/update.json", 0, "", 1500);
  SetActivePage(window(), &state(), 2, [](QWidget* w, ShellState* s) { SyncShellControls(w, s); });
  ASSERT_TRUE(window()->page_actions().StartCloudDiskListRefresh(*window(), state(), L"正在刷新网盘文件...",
                                                                 L"网盘文件已刷新。"));
  ASSERT_TRUE(window()->page_actions().StartUpdateCheck(*window(), state(), true));
  const std::size_t before = Seen("/files").size() + Seen("/app/windows/update.json").size();
  delete window();
  // Both answers come back to a closed mailbox and are disposed of there.
  ASSERT_TRUE(WaitFor([&] { return Seen("/files").size() + Seen("/app/windows/update.json").size() >= before; }));
  QTest::qWait(2500);
  EXPECT_EQ(window(), nullptr);
}

}  // namespace
}  // namespace velmora::app::testing
