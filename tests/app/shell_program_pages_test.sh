#!/usr/bin/env bash
# The whole program, as a user starts it: signed in against the local
# service over HTTPS, the shell's account pages must be the real ones, so
# the update check that every sign-in starts reaches the service.
#   shell_program_pages_test.sh <velmora_controller_app> <local_service> <seed.json>
# Runs under tests/support/with_xvfb and with_session_bus (an X server and a
# session bus of its own).
set -euo pipefail
app=$1 service=$2 seed=$3
work=$(mktemp -d)
source "$(dirname "$0")/../../scripts/lib/whole_program.sh"
trap program_cleanup EXIT

start_local_service "$service" "$seed" tls
prepare_install_root "\"update_manifest_url\": \"$service_base/app/windows/update.json\""
start_shell "$app"
sign_in

requests() { service_get /__control/requests; }
manifest_asked() {
  local list
  list=$(requests) || return 1
  grep -q '"path":"/app/windows/update.json"' <<<"$list"
}
wait_until 60 manifest_asked || fail "the signed-in shell never asked for the update manifest; it asked for: $(requests | grep -o '"path":"[^"]*"' | tr '\n' ' ')"
echo "the running shell's pages checked for an update"
