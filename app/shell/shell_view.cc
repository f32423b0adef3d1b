#include "app/shell/shell_view.h"

#include <cmath>

#include <QGuiApplication>
#include <QScreen>

#include "app/shell/logic/shell_dpi.h"
#include "app/shell/logic/shell_layout.h"
#include "app/shell/logic/shell_texts.h"
#include "app/shell/shell_controls.h"
#include "app/shell/shell_window.h"

namespace velmora::app {
namespace {

QRect ToQRect(const ShellRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

void Place(QWidget* control, const ShellRect& rect) {
  if (control != nullptr && !rect.IsEmpty()) control->setGeometry(ToQRect(rect));
}

const wchar_t* ViewName(const ShellState& state) {
  return state.active_view == kDashboardView ? L"dashboard" : L"login";
}

void EnsureShellWindowSizeForView(ShellWindow* window, ShellState* state) {
  if (state->view_size_applied && state->applied_view == state->active_view) return;
  QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1600, 1000);
  const ShellRect target = ComputeShellWindowRect({area.left(), area.top(), area.right() + 1, area.bottom() + 1},
                                                  state->active_view == kDashboardView, 96);
  if (window->width() != target.Width() || window->height() != target.Height()) {
    window->setMinimumSize(0, 0);
    window->setGeometry(ToQRect(target));
  }
  ApplyShellMinimumSize(window, *state);
  state->applied_view = state->active_view;
  state->view_size_applied = true;
}

}  // namespace

void ApplyShellMinimumSize(QWidget* window, const ShellState& state) {
  if (window == nullptr) return;
  const bool dashboard = state.active_view == kDashboardView;
  const double ratio = (state.window_dpi == 0 ? 96 : state.window_dpi) / 96.0;
  // Rounded up, so that the client is never below the size in device pixels.
  const auto logical = [ratio](int device) { return static_cast<int>(std::ceil(device / ratio - 1e-9)); };
  window->setMinimumSize(logical(dashboard ? 980 : 380), logical(dashboard ? 720 : 620));
}

void HandleShellDpiChanged(QWidget* window, ShellState* state, std::uint32_t dpi) {
  if (window == nullptr || state == nullptr) return;
  state->window_dpi = dpi == 0 ? 96 : dpi;
  state->layout_dpi = 0;
  ShellLog(state->log, L"[shell] dpi_changed window_dpi=" + std::to_wstring(state->window_dpi));
  ApplyShellMinimumSize(window, *state);
  LayoutShellWindow(window, state);
  window->repaint();
}

std::uint64_t MsSince(std::uint64_t start, std::uint64_t now) { return now >= start ? now - start : 0; }

void LayoutShellWindow(QWidget* widget, ShellState* state) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return;
  window->UpdateLayoutDpiAndFonts();
  const std::int32_t dpi = LayoutScaleDpi(*state);
  LayoutShellFrame(state, window->width(), window->height(), dpi);
  ShellControls& c = window->controls();
  const ShellFrameRects& f = state->frame;
  Place(c.close_button, f.close_button_rect);
  Place(c.minimize_button, f.minimise_button_rect);
  if (state->active_view == kDashboardView) {
    Place(c.refresh_button, f.refresh_button_rect);
    Place(c.logout_button, f.logout_button_rect);
    if (!f.search_edit_rect.IsEmpty()) {
      Place(c.search_edit, f.search_edit_rect);
      c.search_edit->show();
    } else {
      c.search_edit->hide();
    }
    for (QWidget* control : std::initializer_list<QWidget*>{c.phone_edit, c.password_edit, c.sms_code_edit,
                                                             c.send_code_button, c.remember_checkbox,
                                                             c.password_mode_button, c.sms_mode_button,
                                                             c.login_button}) {
      control->hide();
    }
  } else {
    Place(c.password_mode_button, f.password_tab_rect);
    Place(c.sms_mode_button, f.sms_tab_rect);
    Place(c.phone_edit, f.phone_edit_rect);
    Place(c.sms_code_edit, f.sms_code_edit_rect);
    Place(c.send_code_button, f.send_code_rect);
    Place(c.password_edit, f.password_edit_rect);
    Place(c.remember_checkbox, f.remember_box_rect);
    Place(c.login_button, f.login_button_rect);
    c.refresh_button->hide();
    c.logout_button->hide();
    c.search_edit->hide();
  }
  c.ApplyCornerShapes(dpi);
  ThumbnailWall& wall = window->thumbnail_wall();
  wall.PlaceViewport(*window, *state);
  wall.Sync(*window, *state);
  wall.InvalidateViewportArea(*window, *state);
}

void SyncShellControls(QWidget* widget, ShellState* state) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return;
  const ShellControlStates states = SyncPageTexts(state);
  ShellControls& c = window->controls();
  if (state->active_view != kSignInView) {
    c.refresh_button->setText(QString::fromStdWString(states.refresh_text));
    c.logout_button->setText(QString::fromStdWString(states.logout_text));
    c.refresh_button->setEnabled(states.refresh_enabled);
    c.logout_button->setEnabled(states.logout_enabled);
  } else {
    c.password_mode_button->setText(QString::fromStdWString(states.password_mode_text));
    c.sms_mode_button->setText(QString::fromStdWString(states.sms_mode_text));
    c.send_code_button->setText(QString::fromStdWString(states.send_code_text));
    c.remember_checkbox->setText(QString::fromStdWString(states.remember_text));
    c.login_button->setText(QString::fromStdWString(states.login_button_text));
    for (QWidget* control : std::initializer_list<QWidget*>{c.phone_edit, c.password_edit, c.sms_code_edit,
                                                             c.password_mode_button, c.sms_mode_button,
                                                             c.send_code_button, c.remember_checkbox,
                                                             c.login_button}) {
      control->setEnabled(states.login_controls_enabled);
    }
  }
  window->update();
}

void OnShellSize(QWidget* widget, ShellState* state, int w_param) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return;
  state->minimized = w_param == 1;
  ShellLog(state->log, L"[shell] WM_SIZE minimized=" + std::wstring(state->minimized ? L"1" : L"0") +
                           L" w_param=" + std::to_wstring(w_param) + L" active_view=" + ViewName(*state));
  if (state->minimized) {
    window->KillShellTimer(kThumbnailDispatchTimer);
    window->thumbnail_wall().SetCardsSuspended(*state, true);
    return;
  }
  LayoutShellWindow(window, state);
  window->RedrawNow();
}

void OnThumbnailGeometryChanged(QWidget* widget, ShellState* state) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return;
  if (state->runtime->exit_in_progress || state->runtime->logout_in_progress) return;
  if (!window->thumbnail_wall().RefreshFrameGeometry(*state)) return;
  LayoutShellWindow(window, state);
  window->update();
}

void SetControlShown(QWidget* control, bool show) {
  if (control == nullptr) return;
  if (show) {
    control->show();
    return;
  }
  const QRect was = control->geometry();
  control->hide();
  if (QWidget* parent = control->parentWidget(); parent != nullptr && !was.isEmpty()) parent->update(was);
}

void ApplyShellView(QWidget* widget, ShellState* state) {
  ShellWindow* window = ShellWindow::From(widget);
  if (window == nullptr || state == nullptr) return;
  const std::uint64_t call_start = window->NowMs();
  const std::uint64_t base = state->runtime->start_tick != 0 ? state->runtime->start_tick : call_start;
  std::uint64_t step_start = call_start;
  auto log_step = [&](const wchar_t* step) {
    const std::uint64_t now = window->NowMs();
    ShellLog(state->log, std::wstring(L"[shell-startup] apply_view_") + step + L" view=" + ViewName(*state) +
                             L" ms_total=" + std::to_wstring(MsSince(base, now)) + L" step_ms=" +
                             std::to_wstring(MsSince(step_start, now)));
    step_start = now;
  };

  EnsureShellWindowSizeForView(window, state);
  log_step(L"ensure_size");
  LayoutShellWindow(window, state);
  log_step(L"layout");

  ShellControls& c = window->controls();
  const bool login = state->active_view == kSignInView;
  const bool password_mode = state->login_mode == 0;
  SetControlShown(c.phone_edit, login);
  SetControlShown(c.password_mode_button, login);
  SetControlShown(c.sms_mode_button, login);
  SetControlShown(c.login_button, login);
  SetControlShown(c.password_edit, login && password_mode);
  SetControlShown(c.remember_checkbox, login && password_mode);
  SetControlShown(c.sms_code_edit, login && !password_mode);
  SetControlShown(c.send_code_button, login && !password_mode);
  SetControlShown(c.refresh_button, !login);
  SetControlShown(c.logout_button, !login);
  SetControlShown(c.search_edit, !login && state->active_page == kDevicePage);
  c.minimize_button->show();
  c.close_button->show();
  if (!login) window->setFocus();
  log_step(L"show_controls");

  SyncShellControls(window, state);
  log_step(L"labels");
  if (window->isVisible()) {
    window->RedrawNow();
  } else {
    window->update();
  }
  log_step(L"redraw");
}

}  // namespace velmora::app
