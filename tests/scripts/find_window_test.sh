#!/usr/bin/env bash
# The scripts' window search finds a window while others come and go on the
# display, and answers "none" at its deadline.
#   find_window_test.sh <window_churn>
# Runs under tests/support/with_xvfb.
set -euo pipefail
churn=$1
work=$(mktemp -d)
source "$(dirname "$0")/../../scripts/lib/whole_program.sh"
trap program_cleanup EXIT

name='发现新版本'
"$churn" --target "$name" --after 1500 &
churn_pid=$!
program_pids+=("$churn_pid")

found=$(find_window 60 --onlyvisible --pid "$churn_pid") || fail "no window of pid $churn_pid found within 60 s"
[ "$(xdotool getwindowname "$found")" = "$name" ] || fail "found window $found is not the target"
by_name=$(find_window 60 --onlyvisible --name "$name") || fail "no window named $name found within 60 s"
[ "$by_name" = "$found" ] || fail "the search by name found $by_name, the search by pid $found"

# This shell has no window: the search ends at its deadline and says nothing
# on its standard output.
status=0
none=$(find_window 2 --onlyvisible --pid "$$" 2>/dev/null) || status=$?
[ "$status" = 1 ] && [ -z "$none" ] || fail "a search for a process without windows answered '$none' ($status)"
echo "found $found among windows that came and went; a search for none ended at its deadline"
