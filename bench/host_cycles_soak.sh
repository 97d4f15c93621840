#!/usr/bin/env bash
# The host-object soak on one processor: bench/host_cycles_soak.sh [hosts] [cycles] [cpu] [bin dir]
# Runs build/bench/host_cycles_bench with the given hosts (6) and cycles per host (400), the
# benchmark, its hosts and the engine they start all kept to one processor (the last one by
# default) beside a busy loop on the same processor, and prints the benchmark's figures.
set -euo pipefail
hosts=${1:-6}
cycles=${2:-400}
cpu=${3:-$(($(nproc) - 1))}
dir=${4:-"$(cd "$(dirname "$0")/.." && pwd)/build/bench"}
busy=
cleanup() {
  [ -z "$busy" ] || kill "$busy" 2>/dev/null || true
  [ -z "$busy" ] || wait "$busy" 2>/dev/null || true
}
trap cleanup EXIT
trap "exit 1" INT TERM
taskset -c "$cpu" bash -c 'while :; do :; done' &
busy=$!
ZELK_BENCH_HOSTS=$hosts ZELK_BENCH_CYCLES=$cycles taskset -c "$cpu" "$dir/host_cycles_bench"
