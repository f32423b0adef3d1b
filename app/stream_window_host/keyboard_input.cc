#include "app/stream_window_host/keyboard_input.h"

#include "app/stream_window_host/app_state.h"
#include "app/stream_window_host/clipboard_bridge.h"
#include "app/stream_window_host/host_events.h"

namespace velmora::app::stream_window_host {
namespace {

void Run(AppState& state, const KeyCommand& command) {
  switch (command.kind) {
    case KeyCommand::Kind::kKey:
      if (state.controller->SendKey(command.action, command.code, command.meta, command.repeat)) {
        state.keyboard.NoteKeyDownSent(command);
        state.group.MirrorKey(command.action, command.code, command.meta, command.repeat);
      }
      break;
    case KeyCommand::Kind::kText:
      if (state.controller->SendText(command.text)) state.group.MirrorText(command.text);
      break;
    case KeyCommand::Kind::kClipboardPull:
      RequestDeviceClipboard(state, command.text);
      break;
    case KeyCommand::Kind::kClipboardPush:
      PushLocalClipboard(state);
      break;
  }
}

}  // namespace

bool HandleKeyEvent(AppState& state, const KeyEventFacts& event) {
  if (!state.controller) return false;
  const KeyDecision decision = state.keyboard.OnKey(event, IsStoppingOrVideoDisabled(state));
  for (const KeyCommand& command : decision.commands) Run(state, command);
  return decision.handled;
}

void ReleaseHeldKeys(AppState& state) {
  const std::vector<KeyCommand> ups = state.keyboard.ReleaseAll();
  if (!state.controller) return;
  for (const KeyCommand& up : ups) Run(state, up);
}

void SendKeyTap(AppState& state, const char* code) {
  if (!state.controller) return;
  if (state.controller->SendKey("down", code, 0, 0)) state.controller->SendKey("up", code, 0, 0);
}

}  // namespace velmora::app::stream_window_host
