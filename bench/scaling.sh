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

fmt='%-10s %-9s %-6s %-12s %-8s %-12s %-8s %-10s %-8s\n'
printf "$fmt" edges nodes iters iter_s growth iter_cpu_s growth total_s B/edge
previous=
previous_cpu=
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
  cpu=$(get mean_iteration_cpu_s)
  ratio() { if [ -n "$2" ]; then awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1fx", a / b }'; else echo -; fi; }
  printf "$fmt" "$(get edges)" "$(get nodes)" "$(get iterations)" "$mean" "$(ratio "$mean" "$previous")" \
    "$cpu" "$(ratio "$cpu" "$previous_cpu")" "$(get total_s)" "$(get bytes_per_edge)"
  previous=$mean
  previous_cpu=$cpu
done
