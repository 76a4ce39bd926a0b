#!/usr/bin/env bash
# vanso-mpi against vanso on one graph: P = 1, 2 and 4 ranks with ranks x
# threads = the cores, the one-process run on all cores beside them, in
# alternation. Per run: wall time, each rank's peak memory (whole process,
# and from the end of reading on), the bytes each rank sent per iteration,
# and whether the files are identical to vanso's; per rank and phase, the
# peak memory while it ran and what it left.
# Usage: [RANKS="1 2 4"] bench/mpi.sh BUILD_DIR GRAPH [ROUNDS] [CORES]
set -euo pipefail
build=${1:?usage: mpi.sh BUILD_DIR GRAPH [ROUNDS] [CORES]}
graph=${2:?usage: mpi.sh BUILD_DIR GRAPH [ROUNDS] [CORES]}
rounds=${3:-2}
cores=${4:-8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mpi_flags=(--quiet --oversubscribe --bind-to none --mca mpi_yield_when_idle 1)
[ "$(id -u)" = 0 ] && mpi_flags+=(--allow-run-as-root)

one_process() {
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f '%M %U %S' -o "$work/peak.vanso" "$build/vanso" -q -t "$cores" -i "$graph" -on2c "$work/vanso.n2c" \
    -oc2n "$work/vanso.c2n"
  end=$(date +%s.%N)
  read -r peak user system < "$work/peak.vanso"
  printf 'vanso     -t %-2s  %7.2f s  CPU %7.2f s  peak %6d MB\n' "$cores" "$(echo "$end - $start" | bc)" \
    "$(echo "$user + $system" | bc)" "$((peak / 1024))"
}

distributed() {
  local ranks=$1 threads=$((cores / $1)) start end
  rm -f "$work"/figures.* "$work"/peak.rank.*
  start=$(date +%s.%N)
  VANSO_MPI_FIGURES="$work/figures" mpirun "${mpi_flags[@]}" -np "$ranks" sh -c \
    '/usr/bin/time -f "%M %U %S" -o "$0/peak.rank.$OMPI_COMM_WORLD_RANK" "$@"' "$work" \
    "$build/vanso-mpi" -q -t "$threads" -i "$graph" -on2c "$work/mpi.n2c" -oc2n "$work/mpi.c2n"
  end=$(date +%s.%N)
  local cpu=0 peak user system
  for ((r = 0; r < ranks; r++)); do
    read -r peak user system < "$work/peak.rank.$r"
    cpu=$(echo "$cpu + $user + $system" | bc)
  done
  local same=identical
  cmp -s "$work/vanso.n2c" "$work/mpi.n2c" && cmp -s "$work/vanso.c2n" "$work/mpi.c2n" || same=DIFFERENT
  printf 'vanso-mpi -np %s -t %-2s %7.2f s  CPU %7.2f s  %s\n' "$ranks" "$threads" "$(echo "$end - $start" | bc)" \
    "$cpu" "$same"
  for ((r = 0; r < ranks; r++)); do
    local f="$work/figures.$r"
    local after=$(awk '/^peak_after_reading_kb/ { print int($2 / 1024) }' "$f")
    local bytes=$(awk '/^bytes_per_iteration/ { n = NF - 1; for (i = 2; i <= NF; i++) s += $i; m = $2;
                    for (i = 2; i <= NF; i++) if ($i > m) m = $i; printf "%d iterations, mean %.2f MB, first %.2f MB, last %.3f MB", n, s / n / 1e6, $2 / 1e6, $NF / 1e6 }' "$f")
    local phases=$(awk '/_s / { printf "%s %.2f  ", $1, $2 } /^ghosts|^token_turns|^questions|^core_rounds|^seeds_asked|^cores_bytes|^finish_bytes/ { printf "%s %s  ", $1, $2 }' "$f")
    local memory=$(awk '/^phase_memory_kb/ { for (i = 2; i <= NF; i++) { split($i, m, ":");
                     printf "%s %d/%d  ", m[1], m[2] / 1024, m[3] / 1024 } }' "$f")
    # Each phase forgets the peak before it, so the process's is the largest phase's.
    local whole=$(awk '/^phase_memory_kb/ { for (i = 2; i <= NF; i++) { split($i, m, ":"); if (m[2] > p) p = m[2] } }
                   END { print int(p / 1024) }' "$f")
    printf '  rank %d: peak %5d MB (%5d MB after reading); sent per iteration: %s\n          %s\n' "$r" \
      "$whole" "$after" "$bytes" "$phases"
    printf '          MB per phase, peak/left: %s\n' "$memory"
  done
}

for ((round = 1; round <= rounds; round++)); do
  echo "round $round: $(basename "$graph"), load $(cut -d' ' -f1-3 /proc/loadavg)"
  one_process
  for ranks in ${RANKS:-1 2 4}; do distributed "$ranks"; done
done
