// The shell role's window: the shell window with the account pages and the
// live thumbnail wall, and its event loop.

#include "app/entry/roles.h"
#include "app/shell/pages/feature_page_actions.h"
#include "app/shell/shell_app.h"
#include "app/shell_state/shell_state.h"
#include "app/thumbnails/live_thumbnail_wall.h"

namespace velmora::app {

std::optional<int> RunShellWindow(std::unique_ptr<ShellState> state) {
  return RunShellApplication(std::move(state), std::make_unique<FeaturePageActions>(), MakeLiveThumbnailWall());
}

void ShowDuplicateShellMessage(const std::wstring& text, const std::wstring& caption) {
  ShowDuplicateShellNotice(text, caption);
}

}  // namespace velmora::app
