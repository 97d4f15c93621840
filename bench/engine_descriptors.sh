#!/usr/bin/env bash
# The engine's open descriptors before and after a run of runtime-client sessions:
#   bench/engine_descriptors.sh [cycles] [bin dir]
# Starts the engine of the normal tree alone in a temporary HOME, runs `engine-client consent`
# (a runtime client's whole session: connect, one request over its channel, disconnect) the
# given number of times one after the other, and prints the engine's descriptor count before
# and after, and any runtime-client channel listener the engine still holds.
set -euo pipefail
cycles=${1:-2000}
bin=${2:-"$(cd "$(dirname "$0")/.." && pwd)/build/bin"}
home=$(mktemp -d /tmp/engine-descriptors-XXXXXX)
engine=
cleanup() {
  [ -z "$engine" ] || kill "$engine" 2>/dev/null || true
  [ -z "$engine" ] || wait "$engine" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
trap "exit 1" INT TERM
export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_STATE_HOME=$home/.local/state \
  XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$home/run TMPDIR=$home/tmp \
  TARVOLINE_SHARED_DATA_DIR=$home/shared XDG_DATA_DIRS=$home/no-data-dirs
mkdir -p "$XDG_STATE_HOME" "$XDG_CONFIG_HOME" "$TMPDIR" "$TARVOLINE_SHARED_DATA_DIR" \
  "$XDG_DATA_HOME/Tarvoline/Rirovivoza Vadedar"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
# No exit while no client is connected: the engine stays for the whole run.
echo '{"environmentType":"production","exitPeriodKeepAlive":3600}' \
  >"$XDG_DATA_HOME/Tarvoline/Rirovivoza Vadedar/settings.json"
"$bin/tarvoline-dudever-aduriz" >"$home/stdout" 2>"$home/stderr" &
engine=$!
for _ in $(seq 60); do
  "$bin/engine-client" --engine-pid "$engine" --timeout 2 ping >/dev/null 2>&1 && break
  sleep 0.5
done
count() { ls "/proc/$engine/fd" | wc -l; }
# The first session opens what the engine keeps for all later ones.
"$bin/engine-client" --engine-pid "$engine" --timeout 10 consent >/dev/null
before=$(count)
failed=0
start=$(date +%s)
for _ in $(seq "$cycles"); do
  "$bin/engine-client" --engine-pid "$engine" --timeout 10 consent >/dev/null 2>&1 || failed=$((failed + 1))
done
# Closes finish in the background: a moment for the last ones.
sleep 2
after=$(count)
left=$(ss -xlp | grep "\.rt\." | grep -c "pid=$engine," || true)
echo "sessions $cycles (failed $failed) in $(($(date +%s) - start)) s"
echo "engine descriptors before $before, after $after"
echo "runtime-client channel listeners left open: $left"
