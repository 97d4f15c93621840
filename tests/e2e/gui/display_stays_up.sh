#!/usr/bin/env bash
# Runs inside tools/gui-session: a client that connects while another one leaves must always be
# served. An X server that resets when its last client goes drops the connections made during
# the reset ("unable to open display"), which the window tests' short-lived probes (xwininfo,
# xdotool) made likely just as the desktop application started; the session's server must not
# reset. Against a resetting server about 1 in 20 of these connects fails.
set -u
rounds=${1:-150}
failed=0
for _ in $(seq "$rounds"); do
  xdpyinfo >/dev/null 2>&1 &
  leaving=$!
  if ! xdpyinfo >/dev/null 2>"${TMPDIR:-/tmp}/display_stays_up.$$"; then
    failed=$((failed + 1))
    cat "${TMPDIR:-/tmp}/display_stays_up.$$" >&2
  fi
  wait "$leaving"
done
rm -f "${TMPDIR:-/tmp}/display_stays_up.$$"
echo "$failed of $rounds connects failed on display $DISPLAY"
[ "$failed" -eq 0 ]
