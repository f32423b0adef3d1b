#!/usr/bin/env bash
# The whole program, as a user starts it: signed in against the local
# service over HTTPS, the shell's account pages must be the real ones, so
# the update check that every sign-in starts reaches the service.
#   shell_program_pages_test.sh <velmora_controller_app> <local_service> <seed.json>
# Runs under tests/support/with_xvfb (an X server of its own).
set -euo pipefail
app=$1 service=$2 seed=$3
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/service.err "$work"/shell.err "$work"/root/logs/velmora_controller_app.log; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}
# Waits (generously: a loaded machine) until the command succeeds.
wait_until() {
  local seconds=$1
  shift
  for _ in $(seq 1 $((seconds * 5))); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj /CN=127.0.0.1 -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
"$service" --port 0 --seed "$seed" --tls-cert "$work/cert.pem" --tls-key "$work/key.pem" \
  >"$work/service.out" 2>"$work/service.err" &
pids+=($!)
wait_until 60 grep -q '^edge_port=' "$work/service.out" || fail "the local service did not start"
port=$(sed -n 's/^port=//p' "$work/service.out")
base="https://127.0.0.1:$port"
phone=$(sed -n 's/.*"phone": "\([^"]\+\)".*/\1/p' "$seed" | head -n1)
password=$(sed -n 's/.*"password": "\([^"]\+\)".*/\1/p' "$seed" | head -n1)

config="$work/root/src/headless_rtc_probe/config"
mkdir -p "$config" "$work/root/logs"
mkdir -m 700 "$work/runtime"
cat >"$config/shell.local.json" <<JSON
{"api_base_url": "$base", "phone": "$phone", "remember_password": false, "transport_mode": "direct",
 "update_manifest_url": "$base/app/windows/update.json"}
JSON
export VELMORA_NATIVE_ROOT="$work/root" XDG_RUNTIME_DIR="$work/runtime" VELMORA_CA_BUNDLE="$work/cert.pem"
"$app" >"$work/shell.out" 2>"$work/shell.err" &
shell=$!
pids+=($shell)

# The sign-in card at its first size: the password edit lies 418 pixels
# down its middle; Enter there signs in.
window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$shell" | head -n1) || true
[ -n "$window" ] || fail "no shell window"
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + 418)) click 1
xdotool type --delay 30 "$password"
xdotool key Return
log="$work/root/logs/velmora_controller_app.log"
wait_until 60 grep -q 'active_view=dashboard' "$log" || fail "the shell did not sign in"

requests() { curl -sS --cacert "$work/cert.pem" "$base/__control/requests"; }
manifest_asked() {
  local list
  list=$(requests) || return 1
  grep -q '"path":"/app/windows/update.json"' <<<"$list"
}
wait_until 60 manifest_asked || fail "the signed-in shell never asked for the update manifest; it asked for: $(requests | grep -o '"path":"[^"]*"' | tr '\n' ' ')"
echo "the running shell's pages checked for an update"
