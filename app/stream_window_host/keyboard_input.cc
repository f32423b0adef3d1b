#include "app/stream_window_host/keyboard_input.h"

#include "app/stream_window_host/app_state.h"
#include "app/stream_window_host/clipboard_bridge.h"
#include "app/stream_window_host/host_events.h"

namespace velmora::app::stream_window_host {
namespace {

void Run(AppState& state, const KeyCommand& command) {
  switch (command.kind) {
    case KeyCommand::Kind::kKey: {
      const bool sent =
          state.controller && state.controller->SendKey(command.action, command.code, command.meta, command.repeat);
      if (sent) state.keyboard.NoteKeyDownSent(command);
      // An "up" only exists for a key whose "down" went out (and was
      // mirrored): the group gets it even when the primary device no longer
      // takes it, or every group device keeps the key held.
      if (sent || command.action == "up") {
        state.group.MirrorKey(command.action, command.code, command.meta, command.repeat);
      }
      break;
    }
    case KeyCommand::Kind::kText:
      if (state.controller && state.controller->SendText(command.text)) state.group.MirrorText(command.text);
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
  for (const KeyCommand& up : ups) Run(state, up);
}

void SendCommittedText(AppState& state, const std::string& text) {
  if (!state.controller || text.empty() || IsStoppingOrVideoDisabled(state)) return;
  state.keyboard.ClearPendingSurrogate();
  Run(state, KeyCommand{.kind = KeyCommand::Kind::kText, .text = text});
}

void SendKeyTap(AppState& state, const char* code) {
  if (!state.controller) return;
  if (state.controller->SendKey("down", code, 0, 0)) state.controller->SendKey("up", code, 0, 0);
}

}  // namespace velmora::app::stream_window_host
