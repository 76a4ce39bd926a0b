#!/usr/bin/env bash
# The benchmark set: two vanso binaries run alternately on every shape (two
# threads), round after round; per shape the median wall time, CPU time
# (user and system) and peak resident set of each, the ratios NEW / OLD, and
# whether their n2c files are identical.
#
#   bench/shapes.sh OLD NEW [ROUNDS=3]
#
# GEN_EDGES (default build/bench/gen_edges) makes the generated graphs,
# GRAPHS (default ../shared/graphs, read only) holds the LFR and real ones,
# SHAPES (default all) picks some of: p10m pl5m web lfr100k lfr1m enron
# crocodile slashdot astroph. Inputs and results go to a temporary folder,
# removed at the end.
set -euo pipefail

if [[ $# -lt 2 || $# -gt 3 ]]; then
  echo "usage: bench/shapes.sh OLD NEW [ROUNDS=3]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
old=$(realpath "$1")
new=$(realpath "$2")
rounds=${3:-3}
gen=${GEN_EDGES:-$root/build/bench/gen_edges}
graphs=${GRAPHS:-$root/../shared/graphs}
shapes=${SHAPES:-p10m pl5m web lfr100k lfr1m enron crocodile slashdot astroph}
threads=${THREADS:-2}
for tool in "$old" "$new" "$gen" /usr/bin/time; do
  [[ -x $tool ]] || { echo "shapes.sh: $tool is not an executable" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vanso-shapes.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Writes the shape's edge list to $work/NAME.txt.
make_input() {
  local name=$1 out=$work/$1.txt
  case $name in
    p10m) "$gen" --edges 1e7 --family planted --seed 3 --out "$out" ;;
    pl5m) "$gen" --edges 5e6 --nodes 1e6 --family powerlaw --seed 1 --max-degree 1500 --out "$out" ;;
    web) "$gen" --edges 3e6 --family web --seed 1 --out "$out" ;;
    lfr100k) zcat "$graphs/lfr_N100000_k20_maxk100_mu0.2_on10000_om2.edges.gz" > "$out" ;;
    lfr1m) zcat "$graphs/lfr_N1000000_k20_maxk100_mu0.2_on100000_om2.edges.gz" > "$out" ;;
    enron) zcat "$graphs/real/email-Enron.plain.edges.gz" > "$out" ;;
    crocodile) zcat "$graphs/real/wiki-crocodile.plain.edges.gz" > "$out" ;;
    slashdot) zcat "$graphs/real/soc-Slashdot0902.plain.edges.gz" > "$out" ;;
    astroph) zcat "$graphs/real/ca-AstroPh.plain.edges.gz" > "$out" ;;
    *) echo "shapes.sh: unknown shape $name" >&2; exit 2 ;;
  esac
}

# Prints "SECONDS KB CPU-SECONDS" of one run of binary $1 on shape $2, its
# n2c as $3.
run_one() {
  local bin=$1 name=$2 n2c=$3
  /usr/bin/time -f '%e %M %U %S' -o "$work/time" "$bin" -t "$threads" -q -i "$work/$name.txt" -on2c "$n2c" > /dev/null
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-10s %10s %10s %8s %9s %9s %8s %9s %9s %8s %s\n' shape "old s" "new s" "new/old" "old CPU" "new CPU" \
  "new/old" "old MB" "new MB" "new/old" "n2c"
for name in $shapes; do
  make_input "$name"
  : > "$work/old.times"
  : > "$work/new.times"
  for ((r = 0; r < rounds; ++r)); do
    # Alternate which binary goes first, so that neither always meets the
    # same warm or busy spell.
    if ((r % 2 == 0)); then order="old new"; else order="new old"; fi
    for side in $order; do
      bin=$old
      [[ $side == new ]] && bin=$new
      run_one "$bin" "$name" "$work/$side.n2c" >> "$work/$side.times"
    done
  done
  old_s=$(cut -d' ' -f1 "$work/old.times" | median)
  new_s=$(cut -d' ' -f1 "$work/new.times" | median)
  old_kb=$(cut -d' ' -f2 "$work/old.times" | median)
  new_kb=$(cut -d' ' -f2 "$work/new.times" | median)
  old_cpu=$(cut -d' ' -f3 "$work/old.times" | median)
  new_cpu=$(cut -d' ' -f3 "$work/new.times" | median)
  same=differ
  cmp -s "$work/old.n2c" "$work/new.n2c" && same=identical
  awk -v n="$name" -v os="$old_s" -v ns="$new_s" -v oc="$old_cpu" -v nc="$new_cpu" -v ok="$old_kb" -v nk="$new_kb" \
    -v same="$same" \
    -v all_old="$(cut -d' ' -f1 "$work/old.times" | tr '\n' ' ')" -v all_new="$(cut -d' ' -f1 "$work/new.times" | tr '\n' ' ')" \
    'BEGIN { printf "%-10s %10.2f %10.2f %8.3f %9.2f %9.2f %8.3f %9.1f %9.1f %8.3f %s  (old: %s new: %s)\n",
             n, os, ns, ns / os, oc, nc, nc / oc, ok / 1024, nk / 1024, nk / ok, same, all_old, all_new }'
  rm -f "$work/$name.txt" "$work/old.n2c" "$work/new.n2c"
done
