#!/usr/bin/env bash
# Lints the interface's QML: check_qmllint.sh <qmllint> <source root> <QML import folder>
# Lints the pages and the components against the built modules' type descriptions; any warning,
# or qmllint's own failure, fails the check.
set -uo pipefail
qmllint=$1
root=$2
imports=$3
output=$("$qmllint" -I "$imports" "$root"/gui/qml/pages/*.qml "$root"/gui/qml/Components/*.qml 2>&1)
status=$?
if [ "$status" -ne 0 ] || grep -q '^Warning' <<<"$output"; then
  printf '%s\n' "$output"
  echo "FAIL: qmllint warns (exit status $status)"
  exit 1
fi
echo "qmllint: no warnings"
