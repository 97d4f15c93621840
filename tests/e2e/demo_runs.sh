#!/usr/bin/env bash
# The README's main command, scripts/demo, on the tree the tests have just built (its install and
# build steps skipped; every step a user sees runs): on an Xvfb and in a D-Bus session and keyring
# of its own, as the demo makes them without a display. Every step must say ok, and nothing of the
# demo may be left running.
#   tests/e2e/demo_runs.sh SOURCE_TREE BUILD_TREE
set -u
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/demo-runs.XXXXXX")
cleanup() {
  # Whatever the demo left runs with a HOME under the work folder.
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" != $$ ] && grep -qzE "^HOME=$work/" "$environ" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/tmp"

env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$work/tmp" ZELK_DEMO_BUILT_TREE="$build_dir" \
  "$source_dir/scripts/demo" </dev/null >"$work/demo.txt" 2>&1
status=$?
cat "$work/demo.txt"

fail() {
  echo "FAILED: $*"
  # What the window and the engine logged, for the step that failed.
  local logs
  for logs in "$work"/tmp/tarvoline-demo.*/home/.local/share/Tarvoline/"Rirovivoza Vadedar"/Logs; do
    [ -d "$logs" ] || continue
    for log in "$logs/Tarvoline Rirovivoza Vadedar.txt" "$logs/Dudever Aduriz.txt"; do
      [ -f "$log" ] && { echo "--- $log (end)"; tail -n 60 "$log"; }
    done
  done
  exit 1
}
[ $status -eq 0 ] || fail "scripts/demo exited with $status"
grep -q FAILED "$work/demo.txt" && fail "a step of the demo failed"
[ "$(tail -n 1 "$work/demo.txt")" = "=== demo: every step ok" ] || fail "the demo did not end with its summary"
for step in "1 host loads both bundles" "2 openTAM opens the window" "3 Sign In... pressed" "4 user profile" \
  "5 update helper, host quit" "second round, cancelled" "6 sign-out from the window" "7 window closed, host quit" \
  "no process left"; do
  grep -qE "^  (  )?${step//./\\.} +ok" "$work/demo.txt" || fail "no ok for the step \"$step\""
done
for picture in 1-sign-in 2-home 3-shutdown; do
  [ -s "$work"/tmp/tarvoline-demo.*/screenshots/$picture.png ] || fail "the demo saved no picture $picture.png"
done
echo "the demo ran every step ok"
