#!/usr/bin/env bash
# check_bundle_exports.sh BUNDLE SYMBOL...
# A bundle's defined non-local dynamic symbols are exactly the given ones, none is bound
# UNIQUE, it is marked NODELETE and needs neither spdlog, libcurl nor libsecret.
set -euo pipefail
bundle=$1
shift
fail=0

symbols=$(readelf --dyn-syms -W "$bundle")
defined=$(awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && NF >= 8 { sub(/@.*/, "", $8); print $8 }' <<<"$symbols" | sort -u)
expected=$(printf '%s\n' "$@" | sort -u)
if [[ "$defined" != "$expected" ]]; then
  echo "exported symbols differ; expected:"; echo "$expected"; echo "found:"; echo "$defined"
  fail=1
fi
if awk '$1 ~ /^[0-9]+:$/ && $5 == "UNIQUE"' <<<"$symbols" | grep -q .; then
  echo "symbols bound UNIQUE:"; awk '$1 ~ /^[0-9]+:$/ && $5 == "UNIQUE"' <<<"$symbols"
  fail=1
fi

dynamic=$(readelf -d -W "$bundle")
if ! grep -E '\(FLAGS_1\)' <<<"$dynamic" | grep -q NODELETE; then
  echo "FLAGS_1 lacks NODELETE"; fail=1
fi
if grep -E '\(NEEDED\)' <<<"$dynamic" | grep -Eq 'libspdlog|libcurl|libsecret'; then
  echo "needs a library it must not:"; grep -E '\(NEEDED\)' <<<"$dynamic"; fail=1
fi
[[ $fail == 0 ]] && echo "exports of $(basename "$bundle"): $*"
exit $fail
