#!/usr/bin/env bash
# Checks the translation catalogues: check_catalogues.sh <lupdate> <source root>
# - no catalogue of a translated language has an unfinished, vanished or obsolete entry;
# - lupdate run over the interface's sources into copies of them adds no new text.
set -euo pipefail
lupdate=$1
root=$2
languages=(de es fr it ja pt ru zh)
status=0
for language in "${languages[@]}"; do
  catalogue="$root/gui/translations/strings_$language.ts"
  if grep -n 'type="\(unfinished\|vanished\|obsolete\)"' "$catalogue"; then
    echo "FAIL: $catalogue has unfinished or vanished entries"
    status=1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sources=()
for folder in gui/qml gui/src gui/include; do
  [ -d "$root/$folder" ] && sources+=("$root/$folder")
done
copies=()
for language in "${languages[@]}"; do
  cp "$root/gui/translations/strings_$language.ts" "$work/"
  copies+=("$work/strings_$language.ts")
done
"$lupdate" -silent -locations none -extensions qml,js,cpp,h "${sources[@]}" -ts "${copies[@]}" >/dev/null
for copy in "${copies[@]}"; do
  if grep -B2 'type="unfinished"' "$copy"; then
    echo "FAIL: a text of the sources is missing from $(basename "$copy")"
    status=1
  fi
done
[ $status -eq 0 ] && echo "catalogues complete"
exit $status
