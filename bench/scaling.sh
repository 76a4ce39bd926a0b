#!/usr/bin/env bash
# Per-iteration time against graph size: planted graphs of 10^4 to 10^7 edges
# (ten edges per node), one bench_run each, and the growth per tenfold step.
# Usage: bench/scaling.sh BUILD_DIR [max_exponent] [repeat]
set -euo pipefail
build=${1:?usage: scaling.sh BUILD_DIR [max_exponent] [repeat]}
max=${2:-7}
repeat=${3:-3}
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

printf '%-10s %-9s %-6s %-14s %-10s %-11s %-8s\n' edges nodes iters mean_iter_s growth total_s B/edge
previous=
for exp in $(seq 4 "$max"); do
  edges=$((10 ** exp))
  file=$data/planted_$exp.txt
  "$build/bench/gen_edges" --edges "$edges" --nodes $((edges / 10)) --family planted --seed 1 --out "$file"
  # The largest graph runs once: a run takes long enough to time on its own.
  reps=$repeat
  [ "$exp" -ge 7 ] && reps=1
  line=$("$build/bench/bench_run" "$file" --repeat "$reps" | grep '^SUMMARY')
  rm -f "$file"
  get() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$line"; }
  mean=$(get mean_iteration_s)
  growth=-
  [ -n "$previous" ] && growth=$(awk -v a="$mean" -v b="$previous" 'BEGIN { printf "%.1fx", a / b }')
  printf '%-10s %-9s %-6s %-14s %-10s %-11s %-8s\n' "$(get edges)" "$(get nodes)" "$(get iterations)" \
    "$mean" "$growth" "$(get total_s)" "$(get bytes_per_edge)"
  previous=$mean
done
