#!/usr/bin/env bash
# The README's main command, scripts/demo, on the tree the tests have just built (its install and
# build steps skipped; every step a user sees runs): on an Xvfb and in a D-Bus session and keyring
# of its own, as the demo makes them without a display. Every step must say ok, and nothing of the
# demo may be left running. A passing run leaves nothing behind; a failed one keeps its files,
# shows the ends of those the failed steps name, and says where the rest are.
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
  [ "$keep" = true ] || rm -rf "$work"
}
keep=false
trap cleanup EXIT
mkdir -p "$work/tmp"

env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$work/tmp" ZELK_DEMO_BUILT_TREE="$build_dir" \
  "$source_dir/scripts/demo" </dev/null >"$work/demo.txt" 2>&1
status=$?
cat "$work/demo.txt"

fail() {
  echo "FAILED: $*"
  # What the failed steps point at ("see FILE": a program's output, a log, a folder of logs, a
  # picture), then what the window and the engine logged; each file once.
  local files=() file named logs
  local -A shown=()
  while IFS= read -r named; do
    if [ -d "$named" ]; then
      files+=("$named"/*.txt)
    else
      files+=("$named")
    fi
  done < <(grep FAILED "$work/demo.txt" | sed -n 's/.*(see \([^)]*\)).*/\1/p')
  for logs in "$work"/tmp/tarvoline-demo.*/home/.local/share/Tarvoline/"Rirovivoza Vadedar"/Logs; do
    files+=("$logs/Tarvoline Rirovivoza Vadedar.txt" "$logs/Dudever Aduriz.txt")
  done
  for file in "${files[@]}"; do
    [ -f "$file" ] && [ -z "${shown[$file]:-}" ] || continue
    shown[$file]=1
    if [ ! -s "$file" ]; then
      echo "--- $file (empty)"
    elif grep -qI '' "$file"; then
      echo "--- $file (end)"
      tail -n 60 "$file"
    else
      echo "--- $file (not text)"
    fi
  done
  keep=true
  echo "the failed run's files are kept in $work"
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
