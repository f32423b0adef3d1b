# Shell functions that drive the whole client against the local service on
# an X display, as a user would: scripts/demo and the whole-program tests
# source this file. The sourcing script runs under `set -euo pipefail`, sets
# `work` to a private folder and calls `trap program_cleanup EXIT` first.
# A failure prints what went wrong and the tails of the logs, then exits 1.

program_pids=()  # stopped newest first by program_cleanup
program_logs=()  # whose tails a failure prints
program_name=${program_name:-$(basename "$0")}

program_cleanup() {
  local i pid
  for ((i = ${#program_pids[@]} - 1; i >= 0; i--)); do
    pid=${program_pids[i]}
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}

# forget_pid <pid>: one that ended and was seen to end; its number may be
# handed out again.
forget_pid() {
  local kept=() pid
  for pid in "${program_pids[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  program_pids=("${kept[@]}")
}

fail() {
  local f
  echo "$program_name: FAIL: $*" >&2
  for f in "${program_logs[@]}"; do
    [ -s "$f" ] && { echo "--- last lines of $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

# wait_until <seconds> <command...>: generous bounds, as a loaded machine
# can be slow.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# find_window <seconds> <xdotool search arguments...>: prints the first
# window that matches within <seconds>; else prints nothing and returns 1.
# xdotool walks the whole window tree, and a window that goes away under it
# (a popup, another program's window) makes Xlib's default error handler end
# xdotool with BadWindow: that walk found nothing either way, so it is walked
# again rather than taken for "no window".
# At the deadline the last walk's own error, if it had one, goes to stderr.
find_window() {
  local seconds=$1 found="" errors="$work/find_window.err"
  shift
  if wait_until "$seconds" find_window_once "$@"; then
    echo "$found"
    return 0
  fi
  [ -s "$errors" ] && { echo "xdotool search $*, last try:"; head -n 5 "$errors"; } >&2
  return 1
}

# One walk for find_window, into its `found` and `errors`.
find_window_once() {
  found=$(timeout 10 xdotool search "$@" 2>"$errors" | head -n1) || true
  [ -n "$found" ]
}

# await_line <file> <grep pattern> <seconds> <what failed>
await_line() {
  wait_until "$3" grep -q -- "$2" "$1" 2>/dev/null || fail "$4 (no line matching '$2' within $3 s)"
}

seed_text() {  # seed_text <field>: its first string value in the seed
  sed -n "s/.*\"$1\": \"\\([^\"]\\+\\)\".*/\\1/p" "$work/seed.json" | head -n1
}

# start_local_service <local_service> <seed> [tls]: the seed's lease times
# (@DAYS+N@) become days from now. Sets service_base, and with tls serves
# HTTPS under a certificate of its own that the client trusts.
start_local_service() {
  local binary=$1 tls=${3:-} days stamp now
  local args=(--port 0 --seed "$work/seed.json")
  cp "$2" "$work/seed.json"
  now=$(date +%s)
  for days in $(grep -o '@DAYS[-+][0-9]*@' "$work/seed.json" | sort -u | tr -d '@DAYS'); do
    stamp=$(date -u -d "@$((now + days * 86400))" +%Y-%m-%dT%H:%M:%SZ)
    sed -i "s/@DAYS$days@/$stamp/g" "$work/seed.json"
  done
  service_curl=(curl -fsS --max-time 10)
  if [ -n "$tls" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
      -subj /CN=127.0.0.1 -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
    args+=(--tls-cert "$work/cert.pem" --tls-key "$work/key.pem")
    service_curl+=(--cacert "$work/cert.pem")
    export VELMORA_CA_BUNDLE="$work/cert.pem"
  fi
  "$binary" "${args[@]}" >"$work/service.out" 2>"$work/service.err" &
  program_pids+=($!)
  program_logs+=("$work/service.err")
  await_line "$work/service.out" '^edge_port=' 60 "the local service did not start"
  service_base="http${tls:+s}://127.0.0.1:$(sed -n 's/^port=//p' "$work/service.out")"
}

service_get() { "${service_curl[@]}" "$service_base$1"; }

# prepare_install_root [extra shell.local.json members]: a private install
# root and runtime folder, so the logs, settings, per-launch files and the
# shell's socket stay in $work. Sets config_dir and program_log.
prepare_install_root() {
  config_dir="$work/root/src/headless_rtc_probe/config"
  program_log="$work/root/logs/velmora_controller_app.log"
  mkdir -p "$config_dir" "$work/root/logs"
  mkdir -m 700 "$work/runtime"
  cat >"$config_dir/shell.local.json" <<JSON
{"api_base_url": "$service_base", "phone": "$(seed_text phone)", "remember_password": false,
 "transport_mode": "direct"${1:+, $1}}
JSON
  export VELMORA_NATIVE_ROOT="$work/root" XDG_RUNTIME_DIR="$work/runtime"
  program_logs+=("$work/shell.err" "$program_log")
}

# start_shell <velmora_controller_app>: sets shell_pid. The shell and every
# process it starts carry WHOLE_PROGRAM_RUN=$work in their environment (see
# program_processes).
start_shell() {
  WHOLE_PROGRAM_RUN="$work" "$1" >"$work/shell.out" 2>"$work/shell.err" &
  shell_pid=$!
  program_pids+=("$shell_pid")
}

# The processes the shell of this run started, itself included, that still
# run; a zombie has no environment left to show.
program_processes() {
  grep -lsxzF "WHOLE_PROGRAM_RUN=$work" /proc/[0-9]*/environ | cut -d/ -f3 | tr '\n' ' ' || true
}

# process_ended <pid>: it ran to its end (gone, or a zombie its parent has
# not reaped yet).
process_ended() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  [ "$(sed 's/.*) //' <<<"$stat" | cut -d' ' -f1)" = Z ]
}

# process_reaped <pid>: gone, its parent has collected its exit.
process_reaped() { [ ! -e "/proc/$1" ]; }

# terminate_shell <seconds> [while what]: SIGTERM to the shell, which must
# end within <seconds> with exit code 0; "while what" ends the failure's
# text ("during a download").
terminate_shell() {
  kill -TERM "$shell_pid"
  await_shell_end "$@"
}

# await_shell_end <seconds> [while what]: the shell, sent SIGTERM, ends
# within <seconds> with exit code 0.
await_shell_end() {
  local within=$1 during=${2:+ $2} status=0
  wait_until "$within" process_ended "$shell_pid" || fail "the shell still runs $within s after SIGTERM$during"
  wait "$shell_pid" || status=$?
  forget_pid "$shell_pid"
  [ "$status" = 0 ] || fail "the shell exited with $status after SIGTERM$during"
}

# expect_nothing_left: once the shell ended, no process it started still
# runs and no per-launch stream file of it remains.
expect_nothing_left() {
  local left
  wait_until 10 eval '[ -z "$(program_processes)" ]' ||
    fail "processes of the shell outlived it: $(program_processes)"
  left=$(ls "$config_dir" | grep '^probe\.stream\.' || true)
  [ -z "$left" ] || fail "the shell left its per-launch stream files: $left"
}

# offer_slow_update: the local service (started with tls) offers an update
# whose package takes minutes to arrive. Sets update_manifest_member, the
# shell.local.json member that points the shell at the offer.
offer_slow_update() {
  local package size sha
  package=$("${service_curl[@]}" -X POST -d '{"size": 100000000, "rate": 200000}' "$service_base/test/update/package")
  size=$(sed -n 's/.*"size":\([0-9]*\).*/\1/p' <<<"$package")
  sha=$(sed -n 's/.*"sha256":"\([0-9a-f]*\)".*/\1/p' <<<"$package")
  [ -n "$size" ] && [ -n "$sha" ] || fail "the local service made no package: $package"
  "${service_curl[@]}" -X POST -o /dev/null "$service_base/test/update/manifest" -d \
    "{\"version_code\": 149, \"version_name\": \"1.49\", \"installer_url\": \"$service_base/downloads/Setup.exe\",
      \"installer_size\": $size, \"installer_sha256\": \"$sha\"}"
  update_manifest_member="\"update_manifest_url\": \"$service_base/app/windows/update.json\""
}

# accept_update_download: after the sign-in, its silent check offers the
# update; Return takes the default 是, and the download must get under way.
# The shell runs with XDG_DATA_HOME=$work/data.
accept_update_download() {
  local offer updates="$work/data/VelmoraNative/updates"
  offer=$(find_window 60 --onlyvisible --name '发现新版本') || fail "the sign-in offered no update within 60 s"
  xdotool windowfocus --sync "$offer" key Return
  downloading() { find "$updates" -name '.*.part' -size +64k 2>/dev/null | grep -q .; }
  wait_until 60 downloading || fail "the accepted update did not start downloading"
}

# The sign-in card at its first size: the password edit lies 418 pixels down
# its middle; Enter there signs in with the seed's first account. Sets
# shell_window.
sign_in() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  shell_window=$(find_window 60 --onlyvisible --pid "$shell_pid") || fail "the shell showed no window within 60 s"
  eval "$(xdotool getwindowgeometry --shell "$shell_window")"
  xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + 418)) click 1
  xdotool type --delay 30 "$(seed_text password)"
  xdotool key Return
  await_line "$program_log" 'active_view=dashboard' 60 "the shell did not sign in"
  # The wall's cards take clicks once the dashboard has been drawn.
  await_line "$program_log" 'apply_view_redraw view=dashboard' 30 "the shell did not draw the dashboard"
}

# Clicks the wall's first card (in the dashboard's first size) and waits for
# the device window the shell launches and its first frame. Sets device_id,
# host_pid and device_window.
open_first_card() {
  local X Y WIDTH HEIGHT SCREEN WINDOW launched
  eval "$(xdotool getwindowgeometry --shell "$shell_window")"
  xdotool mousemove --sync $((X + 460)) $((Y + 300)) click 1
  await_line "$program_log" 'launched_stream_window device_id=.* pid=' 60 "a click on the first card started no device window"
  launched=$(grep -o 'launched_stream_window device_id=[0-9]* pid=[0-9]*' "$program_log" | head -n1)
  device_id=$(sed 's/.*device_id=\([0-9]*\).*/\1/' <<<"$launched")
  host_pid=${launched##*pid=}
  program_pids+=("$host_pid")  # not to outlive a shell that fails
  await_line "$program_log" '\[first-frame\]' 90 "device $device_id showed no first frame"
  device_window=$(find_window 30 --onlyvisible --pid "$host_pid") ||
    fail "the device window host (pid $host_pid) showed no window within 30 s"
}

# tap_and_type <text>: a click in the middle of the device's picture, then
# the text typed; waits until the local service's device reports both.
tap_and_type() {
  local X Y WIDTH HEIGHT SCREEN WINDOW text=$1
  eval "$(xdotool getwindowgeometry --shell "$device_window")"
  xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
  xdotool type --delay 50 "$text"
  device_saw() {
    device_state=$(service_get "/test/device/state?device_id=$device_id") || return 1
    grep -q '"touch":{' <<<"$device_state" && grep -q "\"typed\":\"[^\"]*$text" <<<"$device_state"
  }
  wait_until 30 device_saw ||
    fail "device $device_id did not see the tap and '$text'; it reports: ${device_state:-nothing}"
}
