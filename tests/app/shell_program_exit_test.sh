#!/usr/bin/env bash
# Closing the shell while a worker is still inside a transfer (an update
# download at the service's slow pace): the shell ends soon with exit code 0
# and leaves no crash report.
#   shell_program_exit_test.sh <velmora_controller_app> <local_service> <seed.json>
# Runs under tests/support/with_xvfb (an X server of its own).
set -euo pipefail
app=$1 service=$2 seed=$3
work=$(mktemp -d)
source "$(dirname "$0")/../../scripts/lib/whole_program.sh"
trap program_cleanup EXIT

start_local_service "$service" "$seed" tls
# A package that takes minutes to arrive, and a manifest that offers it.
package=$("${service_curl[@]}" -X POST -d '{"size": 100000000, "rate": 200000}' "$service_base/test/update/package")
size=$(sed -n 's/.*"size":\([0-9]*\).*/\1/p' <<<"$package")
sha=$(sed -n 's/.*"sha256":"\([0-9a-f]*\)".*/\1/p' <<<"$package")
[ -n "$size" ] && [ -n "$sha" ] || fail "the local service made no package: $package"
"${service_curl[@]}" -X POST -o /dev/null "$service_base/test/update/manifest" -d \
  "{\"version_code\": 149, \"version_name\": \"1.49\", \"installer_url\": \"$service_base/downloads/Setup.exe\",
    \"installer_size\": $size, \"installer_sha256\": \"$sha\"}"
prepare_install_root "\"update_manifest_url\": \"$service_base/app/windows/update.json\""
export XDG_DATA_HOME="$work/data"
start_shell "$app"
sign_in

# The sign-in's silent check offers the update; Return takes the default 是.
offer=$(timeout 60 xdotool search --sync --onlyvisible --name '发现新版本' | head -n1) || true
[ -n "$offer" ] || fail "the sign-in offered no update"
xdotool windowfocus --sync "$offer" key Return
updates="$work/data/VelmoraNative/updates"
downloading() { find "$updates" -name '.*.part' -size +64k 2>/dev/null | grep -q .; }
wait_until 60 downloading || fail "the accepted update did not start downloading"

terminate_shell 30 "during a download"
crashes=$(ls "$work/root/logs" | grep '_crash_' || true)
[ -z "$crashes" ] || fail "the shell left crash reports: $crashes"
grep -q 'app-exit\] finalize destroy_window' "$program_log" || fail "the shell did not go through its clean-up"
grep -q 'app-exit\] workers_still_running' "$program_log" || fail "the download had ended before the shell did"
echo "the shell closed during an update download with exit code 0 and no crash report"
