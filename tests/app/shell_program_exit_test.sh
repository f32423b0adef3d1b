#!/usr/bin/env bash
# Closing the shell while a worker is still inside a transfer (an update
# download at the service's slow pace): the shell ends soon with exit code 0
# and leaves no crash report.
#   shell_program_exit_test.sh <velmora_controller_app> <local_service> <seed.json>
# Runs under tests/support/with_xvfb and with_session_bus (an X server and a
# session bus of its own).
set -euo pipefail
app=$1 service=$2 seed=$3
work=$(mktemp -d)
source "$(dirname "$0")/../../scripts/lib/whole_program.sh"
trap program_cleanup EXIT

start_local_service "$service" "$seed" tls
offer_slow_update
prepare_install_root "$update_manifest_member"
export XDG_DATA_HOME="$work/data"
start_shell "$app"
sign_in
accept_update_download

terminate_shell 30 "during a download"
crashes=$(ls "$work/root/logs" | grep '_crash_' || true)
[ -z "$crashes" ] || fail "the shell left crash reports: $crashes"
grep -q 'app-exit\] finalize destroy_window' "$program_log" || fail "the shell did not go through its clean-up"
grep -q 'app-exit\] workers_still_running' "$program_log" || fail "the download had ended before the shell did"
echo "the shell closed during an update download with exit code 0 and no crash report"
