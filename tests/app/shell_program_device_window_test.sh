#!/usr/bin/env bash
# The whole program along a user's path: signed in, a click on the first
# card opens the device in the real device window host, a tap and typed text
# in that window reach the local service's device, the window's close button
# ends the host and the shell hears of it, and a SIGTERM closes the shell
# with exit code 0, leaving no process and no per-launch stream file behind.
#   shell_program_device_window_test.sh <velmora_controller_app> <local_service> <seed.json>
# Runs under tests/support/with_xvfb and with_session_bus (an X server and a
# session bus of its own).
set -euo pipefail
app=$1 service=$2 seed=$3
work=$(mktemp -d)
source "$(dirname "$0")/../../scripts/lib/whole_program.sh"
trap program_cleanup EXIT

start_local_service "$service" "$seed"
prepare_install_root
start_shell "$app"
sign_in
open_first_card
tap_and_type hello
echo "device $device_id saw: $device_state"

# The close button sits in the title bar's right end, 28 pixels in from the
# window's right edge and 21 down.
eval "$(xdotool getwindowgeometry --shell "$device_window")"
xdotool mousemove --sync $((X + WIDTH - 28)) $((Y + 21)) click 1
await_line "$program_log" "stream_window_close_observed device_id=$device_id" 30 \
  "the shell did not hear device $device_id's window close"
wait_until 30 process_reaped "$host_pid" || fail "the device window host (pid $host_pid) still runs, or is not reaped, after its window closed"
forget_pid "$host_pid"
process_ended "$shell_pid" && fail "the shell ended with its device window"
ls "$config_dir"/probe.stream.* >/dev/null 2>&1 || fail "the shell's per-launch stream file is missing while it runs"

terminate_shell 60
expect_nothing_left
echo "the device window took a tap and text, closed from its button, and the shell left nothing behind"
