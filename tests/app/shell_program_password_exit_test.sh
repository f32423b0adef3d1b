#!/usr/bin/env bash
# A forced end of the shell keeps the remembered password. The sign-in's save
# hands the password to a Secret Service that answers writes slowly, and the
# shell is closed while an update download still runs, so it ends without
# its normal clean-up. The next start must find the password in the keyring,
# or the log must say that it was not remembered: never a marker in the
# settings with nothing behind it.
#   shell_program_password_exit_test.sh <velmora_controller_app> <local_service> <seed.json> <fake_secret_service>
# Runs under tests/support/with_xvfb and with_session_bus (an X server and a
# session bus of its own).
set -euo pipefail
app=$1 service=$2 seed=$3 secret_service=$4
work=$(mktemp -d)
source "$(dirname "$0")/../../scripts/lib/whole_program.sh"
trap program_cleanup EXIT

# Writes wait until told, then take a while more: as a keyring behind its
# unlock prompt. A write whose caller has left by then stores nothing.
"$secret_service" --hold-writes --release-delay-ms 800 >"$work/secrets.out" 2>"$work/secrets.err" &
secret_service_pid=$!
program_pids+=("$secret_service_pid")
program_logs+=("$work/secrets.err")
await_line "$work/secrets.out" '^ready' 30 "the Secret Service did not start"

start_local_service "$service" "$seed" tls
offer_slow_update
prepare_install_root "\"remember_password\": true, $update_manifest_member"
export XDG_DATA_HOME="$work/data"
start_shell "$app"
sign_in
grep -q '"saved_password": "secret-service:v1"' "$config_dir/shell.local.json" ||
  fail "the sign-in did not remember the password: $(cat "$config_dir/shell.local.json")"
accept_update_download

# The keyring answers only once the shell has given up on its workers.
kill -TERM "$shell_pid"
await_line "$program_log" 'app-exit\] workers_still_running' 30 "the download had ended before the shell did"
kill -USR1 "$secret_service_pid"
await_shell_end 30 "during a download"

first_run_lines=$(wc -l <"$program_log")
start_shell "$app"
looked_up() { tail -n +"$((first_run_lines + 1))" "$program_log" | grep -q 'saved_password_\(filled_in\|unavailable\)'; }
wait_until 60 looked_up || fail "the next start did not look up the remembered password"
if ! tail -n +"$((first_run_lines + 1))" "$program_log" | grep -q 'saved_password_filled_in'; then
  head -n "$first_run_lines" "$program_log" | grep -q 'password_not_remembered' ||
    fail "the settings named the keyring, which held no password, and nothing said it was not remembered"
fi
terminate_shell 30
echo "a shell ended during a download kept its remembered password for the next start"
