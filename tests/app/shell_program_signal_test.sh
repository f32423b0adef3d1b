#!/usr/bin/env bash
# The whole program ended by SIGTERM after its start-up keyring lookup ran:
# with "记住密码" on and a private session bus, the lookup's D-Bus threads
# outlive it, and a signal that reached one of them used to end the shell
# by its default action. The shell must close as from its close button:
# exit code 0, its device window host ended, no per-launch stream file left.
#   shell_program_signal_test.sh <velmora_controller_app> <local_service> <seed.json>
# Runs under tests/support/with_xvfb and with_session_bus (an X server and a
# session bus of its own).
set -euo pipefail
app=$1 service=$2 seed=$3
work=$(mktemp -d)
source "$(dirname "$0")/../../scripts/lib/whole_program.sh"
trap program_cleanup EXIT

# The run's own session bus (tests/support/with_session_bus) has no Secret
# Service: the lookup gets its answer (none) at once, and GLib's D-Bus
# thread stays.
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus of the run's own"

start_local_service "$service" "$seed"
prepare_install_root '"remember_password": true, "saved_password": "secret-service:v1"'
start_shell "$app"
await_line "$program_log" 'saved_password_unavailable reason=' 60 "the start-up keyring lookup did not end"
sign_in
open_first_card

terminate_shell 60
grep -q '\[app-exit\] finalize destroy_window' "$program_log" || fail "the shell did not close through its window"
expect_nothing_left
echo "after the keyring lookup, SIGTERM closed the shell and its device window and left nothing behind"
