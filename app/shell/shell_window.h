#pragma once
// The shell's one top-level window: frameless, self-painted, with the
// sign-in view and the dashboard. It owns the ShellState from creation to
// destruction; only the user-interface thread touches either. Workers,
// hosts and card windows reach it through its mailbox. Closing it starts the
// exit sequence; it is destroyed once, when the last pending clean-up has
// completed, and its destruction ends the event loop.
//
// The operations of the shell's flows are free functions over
// (ShellWindow*, ShellState*) in the files beside this one; this class holds
// the widgets, the timers, the seams and the event dispatch.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "app/shell/logic/window_hit_test.h"
#include "app/shell/paint/shell_fonts.h"
#include "app/shell/shell_mailbox.h"
#include "app/shell/shell_page_actions.h"
#include "app/shell/thumbnail_wall.h"
#include "app/shell/worker_threads.h"

class QScreen;
class QTimer;
class QWindow;

namespace velmora::app {

struct ShellState;
class ShellControls;
class HostChannelListener;

inline constexpr int kStreamProcessWatchTimer = 21332;
inline constexpr int kSmoothScrollTimer = 21578;

// What the composition root chooses.
struct ShellWindowParts {
  std::unique_ptr<ThumbnailWall> thumbnail_wall;
  std::unique_ptr<ShellPageActions> page_actions;
  // The executable a device window is started from.
  std::string host_executable = "/proc/self/exe";
  // Monotonic milliseconds; the steady clock when empty.
  std::function<std::uint64_t()> clock;
  // Starts the detached workers (sign-in, refresh, launch, shutdown);
  // StartDetachedThread when empty.
  ThreadStarter start_thread;
  // Hands an http(s) address to the desktop's browser; the desktop's URL
  // handler when empty.
  std::function<bool(const std::wstring& url)> open_url;
};

class ShellWindow : public QWidget {
 public:
  ShellWindow(std::unique_ptr<ShellState> state, ShellWindowParts parts);
  ~ShellWindow() override;

  // The shell window behind a window pointer of the flows, or null.
  static ShellWindow* From(QWidget* window);

  ShellState* state() const { return state_.get(); }
  ShellMailbox& mailbox() const { return *mailbox_; }
  std::shared_ptr<ShellMailbox> shared_mailbox() const { return mailbox_; }
  ThumbnailWall& thumbnail_wall() const { return *parts_.thumbnail_wall; }
  ShellPageActions& page_actions() const { return *parts_.page_actions; }
  ShellControls& controls() const { return *controls_; }
  const ShellFonts& fonts() const { return fonts_; }
  const std::string& host_executable() const { return parts_.host_executable; }
  // Where device windows send their notices (--close-notify-window), and
  // the shell's listener there (null when it could not start).
  const std::string& notify_endpoint() const { return notify_endpoint_; }
  HostChannelListener* host_channel() const { return host_channel_.get(); }
  std::uint64_t NowMs() const;
  // Opens an http or https address in the desktop's browser; false for any
  // other address or when the desktop refuses.
  bool OpenUrlInBrowser(const std::wstring& url) const;
  // Runs `body` on a detached worker thread; false when none could start.
  bool StartThread(std::function<void()> body) const;

  // The window's timers, by their historic ids.
  void SetShellTimer(int id, int period_ms);
  void KillShellTimer(int id);
  bool IsShellTimerActive(int id) const;

  // Recreates the fonts at the layout DPI when it changed; used by the
  // relayout.
  void UpdateLayoutDpiAndFonts();
  // Repaints the whole window now.
  void RedrawNow();

  // Called once by the exit sequence: stops the timers, closes the mailbox,
  // destroys the window later and ends the event loop.
  void DestroyForExit();
  bool destroy_requested() const { return destroy_requested_; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Dispatch(ShellMessage& message);
  void OnShellTimer(int id);
  void OnCreate();
  void UpdateCursor(WindowHit hit);
  void StartHostChannel();
  // Follows the window's screen and that screen's scale: a changed
  // device-pixel ratio is handed to HandleShellDpiChanged.
  void WatchScreen();
  void WatchScreenScale(QScreen* screen);
  void CheckShellDpi();
  // Fills the password field once the keyring answers the start-up lookup.
  void WatchRememberedPassword();
  // Makes the fonts, hands them to the controls and gives the layout their
  // line heights.
  void RemakeFonts(std::int32_t layout_dpi, std::int32_t edit_dpi);

  // Declared first, so it stops after the state's watches, which use it.
  std::unique_ptr<HostChannelListener> host_channel_;
  std::unique_ptr<ShellState> state_;
  ShellWindowParts parts_;
  std::shared_ptr<ShellMailbox> mailbox_;
  std::unique_ptr<ShellControls> controls_;
  ShellFonts fonts_;
  std::map<int, QTimer*> timers_;
  std::string notify_endpoint_;
  bool destroy_requested_ = false;
  QWindow* watched_window_ = nullptr;
  std::vector<QMetaObject::Connection> screen_watches_;
};

}  // namespace velmora::app
