#!/usr/bin/env bash
# Lints the interface's QML: check_qmllint.sh <qmllint> <source root> <QML import folder> <most warnings>
# Lints the pages and the components against the built modules' type descriptions and fails when
# qmllint warns more often than the given count. The count is the warnings the pages still owe
# (their context-property "mediator", the untyped objects it hands out, the page items the window
# reads as plain items); lower it as they go, down to 0.
set -euo pipefail
qmllint=$1
root=$2
imports=$3
most=$4
output=$("$qmllint" -I "$imports" "$root"/gui/qml/pages/*.qml "$root"/gui/qml/Components/*.qml 2>&1) || true
count=$(grep -c '^Warning' <<<"$output" || true)
echo "qmllint: $count warnings (at most $most)"
if [ "$count" -gt "$most" ]; then
  grep -A2 '^Warning' <<<"$output"
  echo "FAIL: qmllint warns $count times, more than $most"
  exit 1
fi
