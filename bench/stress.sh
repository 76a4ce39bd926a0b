#!/usr/bin/env bash
# Large and hostile inputs for the built program: graphs whose results follow
# from their structure (checked byte for byte), enormous lines and repeats,
# broken inputs, endless FIFOs, and signals at random moments while earlier
# results sit at the output paths. Not a unit test: the inputs take gigabytes
# of disk and minutes to run, so CTest never runs this.
#
# Usage: bench/stress.sh BUILD_DIR [CASE...]   (every case by default)
# Environment: STRESS_SEED (default 1) and STRESS_TRIALS (default 3, per
# signal and phase) for the signal case; STRESS_VERBOSE=1 lists its trials
# on stderr.
#
# One line per case: name, PASS/FAIL, wall seconds of the program's runs,
# their peak resident set (from /usr/bin/time), the input size, and what was
# seen. Exits with status 1 when any case fails.
set -uo pipefail

all_cases=(path complete triangles k5 star long_line repeated_edge truncated directory fifo signals)
usage() {
  echo "usage: bench/stress.sh BUILD_DIR [CASE...]" >&2
  echo "cases: ${all_cases[*]}" >&2
  exit 2
}
[ $# -ge 1 ] || usage
build=$1
shift
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=("${all_cases[@]}")
for c in "${cases[@]}"; do
  [[ " ${all_cases[*]} " == *" $c "* ]] || { echo "stress: unknown case $c" >&2; usage; }
done
vanso=$(cd "$build" 2>/dev/null && pwd)/vanso
gen=$(cd "$build" 2>/dev/null && pwd)/bench/gen_edges
for tool in "$vanso" "$gen" /usr/bin/time; do
  [ -x "$tool" ] || { echo "stress: $tool is missing (build the vanso and gen_edges targets)" >&2; exit 2; }
done
seed=${STRESS_SEED:-1}
trials=${STRESS_TRIALS:-3}

work=$(mktemp -d -t vanso-stress.XXXXXX) || exit 2
child=        # the measured run in progress (a /usr/bin/time process)
helpers=()    # FIFO writers and signalled runs still alive
track() { helpers+=("$1"); }
# Forget a reaped process: its id may soon belong to someone else.
untrack() {
  local p kept=()
  for p in "${helpers[@]}"; do [ "$p" = "$1" ] || kept+=("$p"); done
  helpers=("${kept[@]}")
}
cleanup() {
  local p
  if [ -n "$child" ]; then
    # time ignores nothing but INT and QUIT; its child, timeout, passes a
    # TERM on to the program's whole process group.
    for p in $(pgrep -P "$child"); do kill -TERM "$p" 2>/dev/null; done
    wait "$child" 2>/dev/null
  fi
  for p in "${helpers[@]}"; do kill -KILL "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "stress: interrupted" >&2; exit 130' INT
trap 'echo "stress: terminated" >&2; exit 143' TERM

# ---------------------------------------------------------------- helpers

# run LIMIT ARGS...: the program with ARGS, under /usr/bin/time and a
# timeout (TERM after LIMIT seconds, KILL 10 s later). Sets rc, secs, kb;
# stdout and stderr land in $work/run.out and $work/run.err. Waiting on a
# background job keeps Ctrl-C prompt.
case_secs=0
case_kb=0
run() {
  local limit=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/run.time" timeout -k 10 "$limit" "$vanso" "$@" \
    >"$work/run.out" 2>"$work/run.err" </dev/null &
  child=$!
  wait "$child"
  rc=$?
  child=
  read -r secs kb < <(tail -n 1 "$work/run.time")
  case_secs=$(awk -v a="$case_secs" -v b="$secs" 'BEGIN { printf "%.2f", a + b }')
  [ "$kb" -gt "$case_kb" ] && case_kb=$kb
  timed_out=0
  # 124: the timeout's TERM ended it; 137: only the KILL did (or the kernel's).
  [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ] && timed_out=1
  return 0
}

problems=()
fail() { problems+=("$*"); }

# Memory must follow the input: at most 64 MiB, plus 5 bytes per input byte,
# plus 300 bytes per node (the engine's per-node arrays).
check_memory() {  # input_bytes nodes
  local limit_kb=$(((64 * 1024 * 1024 + 5 * $1 + 300 * $2) / 1024))
  [ "$kb" -le "$limit_kb" ] || fail "peak RSS ${kb} KB above ${limit_kb} KB"
}

# The run must have ended by itself with status 0, said nothing on stderr,
# and printed the expected console lines.
check_success() {  # nodes edges iterations
  if [ "$timed_out" = 1 ]; then fail "no result within the time limit (status $rc: hang or killed)"; return 1; fi
  if [ "$rc" -ne 0 ]; then fail "exit status $rc: $(head -c 200 "$work/run.err")"; return 1; fi
  [ -s "$work/run.err" ] && fail "unexpected stderr: $(head -c 200 "$work/run.err")"
  printf 'number of nodes: %s\nnumber of edges: %s\nnumber of iterations of label propagation: %s\nDone.\n' \
    "$1" "$2" "$3" | cmp -s - "$work/run.out" || fail "console lines: $(tr '\n' '|' <"$work/run.out" | head -c 200)"
  return 0
}

# A failed run: status 1, exactly `message` on stderr, nothing on stdout.
check_error() {  # message
  if [ "$timed_out" = 1 ]; then fail "no result within the time limit (status $rc: hang or killed)"; return; fi
  [ "$rc" -eq 1 ] || fail "exit status $rc, expected 1"
  printf '%s\n' "$1" | cmp -s - "$work/run.err" || fail "stderr '$(head -c 200 "$work/run.err")', expected '$1'"
  [ -s "$work/run.out" ] && fail "unexpected stdout: $(head -c 200 "$work/run.out")"
}

# `file` must hold exactly what the command prints.
check_file() {  # what file command...
  local what=$1 file=$2
  shift 2
  [ -f "$file" ] || { fail "$what missing"; return; }
  "$@" | cmp -s - "$file" || fail "$what differs from the expected result"
}

# Output directory with an earlier result in it; after a failed run it must
# hold those same bytes and nothing else.
earlier_outputs() {  # dir
  mkdir -p "$1"
  printf 'earlier n2c\n' >"$1/r.n2c"
  printf 'earlier c2n\n' >"$1/r.c2n"
}
check_earlier_outputs() {  # dir
  local listing
  listing=$(ls -A "$1" | tr '\n' ' ')
  [ "$listing" = "r.c2n r.n2c " ] || fail "output directory holds: $listing"
  printf 'earlier n2c\n' | cmp -s - "$1/r.n2c" || fail "earlier n2c changed"
  printf 'earlier c2n\n' | cmp -s - "$1/r.c2n" || fail "earlier c2n changed"
}

# Files the program should leave: exactly `names` in `dir`.
check_listing() {  # dir names
  local listing
  listing=$(ls -A "$1" | tr '\n' ' ')
  [ "$listing" = "$2" ] || fail "output directory holds: ${listing:-nothing}, expected ${2:-nothing}"
}

need_space() {  # bytes
  local free_kb
  free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
  [ "$free_kb" -ge $(($1 / 1024)) ] || { fail "needs $(($1 >> 30)) GiB free in $work"; return 1; }
}

human() {  # bytes
  awk -v b="$1" 'BEGIN { split("B KB MB GB", u); i = 1; while (b >= 1000 && i < 4) { b /= 1000; i++ }
                         printf (i == 1 ? "%d %s" : "%.1f %s"), b, u[i] }'
}

# ------------------------------------------------------------------ cases
# Each case sets `size` (the input, for the table) and `note`, and calls fail.

# No node has degree 3, so there are no rough cores: node i starts with label
# i, and the single iteration gives every node its neighbours' labels (the
# convergence test always stops after the first iteration unless a label
# vanished). Label l then sits on l-1 and l+1; the end labels 0 and N-1 sit
# on one node each, inside community 2 resp. N-3, and are removed; every
# other one is two nodes that are not adjacent, so it splits into two
# singletons: 2(N-2) communities, labels N, N+1, ... in order of l.
case_path() {
  local n=10000000 dir=$work/path
  mkdir -p "$dir"
  awk -v n=$n 'BEGIN { for (i = 0; i < n - 1; i++) printf "%d %d\n", i, i + 1 }' >"$dir/in.txt"
  size="$(human "$(stat -c %s "$dir/in.txt")"), 10^7 nodes, $((n - 1)) edges"
  run 900 -i "$dir/in.txt" -on2c "$dir/r.n2c" -oc2n "$dir/r.c2n"
  if check_success $n $((n - 1)) 1; then
    check_file c2n "$dir/r.c2n" awk -v n=$n \
      'BEGIN { for (k = 0; k < 2 * n - 4; k++) printf "%d \n", (k % 2 ? (k - 1) / 2 + 2 : k / 2) }'
    check_file n2c "$dir/r.n2c" awk -v n=$n 'BEGIN { for (i = 0; i < n; i++) {
        printf "%d", i; if (i >= 2) printf " %d", n + 2 * i - 3; if (i <= n - 3) printf " %d", n + 2 * i; printf "\n" } }'
    note="$(wc -l <"$dir/r.c2n") singleton communities"
  fi
  check_memory "$(stat -c %s "$dir/in.txt")" $n
  rm -rf "$dir"
}

# The first seed is node 2999 (highest degree, largest id), its partner node
# 0 (smallest id): the rough core keyed 0 grows to the whole clique, every
# node starts and ends with label 0: one community of all 3000 nodes.
case_complete() {
  local n=3000 dir=$work/complete
  mkdir -p "$dir"
  awk -v n=$n 'BEGIN { for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) printf "%d %d\n", i, j }' >"$dir/in.txt"
  local edges=$((n * (n - 1) / 2))
  size="$(human "$(stat -c %s "$dir/in.txt")"), $n nodes, $edges edges"
  run 900 -i "$dir/in.txt" -on2c "$dir/r.n2c" -oc2n "$dir/r.c2n"
  if check_success $n $edges 1; then
    check_file c2n "$dir/r.c2n" awk -v n=$n 'BEGIN { for (i = 0; i < n; i++) printf "%d ", i; printf "\n" }'
    check_file n2c "$dir/r.n2c" awk -v n=$n 'BEGIN { for (i = 0; i < n; i++) printf "%d 0\n", i }'
    note="one community of $(wc -w <"$dir/r.c2n") nodes"
  fi
  check_memory "$(stat -c %s "$dir/in.txt")" $n
  rm -rf "$dir"
}

# Degree 2 everywhere: no rough cores, node v starts with label v and ends
# with the labels of the other two nodes of its triangle. So each triangle
# gives three communities, one per pair (label v: the other two nodes); none
# is contained in another and each pair is connected.
case_triangles() {
  local t=1000000 dir=$work/triangles
  mkdir -p "$dir"
  awk -v t=$t 'BEGIN { for (i = 0; i < t; i++) { a = 3 * i
      printf "%d %d\n%d %d\n%d %d\n", a, a + 1, a + 1, a + 2, a, a + 2 } }' >"$dir/in.txt"
  size="$(human "$(stat -c %s "$dir/in.txt")"), 10^6 triangles, $((3 * t)) nodes and edges"
  run 900 -i "$dir/in.txt" -on2c "$dir/r.n2c" -oc2n "$dir/r.c2n"
  if check_success $((3 * t)) $((3 * t)) 1; then
    # "others of v": the two other nodes of v's triangle, ascending.
    local others='function others(v,  a) { a = v - v % 3
        return v % 3 == 0 ? (a + 1) " " (a + 2) : v % 3 == 1 ? a " " (a + 2) : a " " (a + 1) }'
    check_file c2n "$dir/r.c2n" awk -v t=$t "$others"' BEGIN { for (v = 0; v < 3 * t; v++) print others(v) " " }'
    check_file n2c "$dir/r.n2c" awk -v t=$t "$others"' BEGIN { for (v = 0; v < 3 * t; v++) print v " " others(v) }'
    note="$(wc -l <"$dir/r.c2n") communities, one per pair of each triangle"
  fi
  check_memory "$(stat -c %s "$dir/in.txt")" $((3 * t))
  rm -rf "$dir"
}

# Every copy holds one rough core: its seed's partner is the copy's smallest
# node 5c, which keys the core of all five. Each copy ends as one community,
# label 5c.
case_k5() {
  local t=100000 dir=$work/k5
  mkdir -p "$dir"
  awk -v t=$t 'BEGIN { for (i = 0; i < t; i++) { a = 5 * i
      for (x = 0; x < 5; x++) for (y = x + 1; y < 5; y++) printf "%d %d\n", a + x, a + y } }' >"$dir/in.txt"
  size="$(human "$(stat -c %s "$dir/in.txt")"), 10^5 copies of K_5, $((5 * t)) nodes, $((10 * t)) edges"
  run 900 -i "$dir/in.txt" -on2c "$dir/r.n2c" -oc2n "$dir/r.c2n"
  if check_success $((5 * t)) $((10 * t)) 1; then
    check_file c2n "$dir/r.c2n" awk -v t=$t 'BEGIN { for (c = 0; c < t; c++) {
        for (x = 0; x < 5; x++) printf "%d ", 5 * c + x; printf "\n" } }'
    check_file n2c "$dir/r.n2c" awk -v t=$t 'BEGIN { for (v = 0; v < 5 * t; v++) printf "%d %d\n", v, v - v % 5 }'
    note="$(wc -l <"$dir/r.c2n") communities of 5 nodes"
  fi
  check_memory "$(stat -c %s "$dir/in.txt")" $((5 * t))
  rm -rf "$dir"
}

# A star of 10^6 leaves: no rough cores (no leaf can be a partner), so node v
# starts with label v. One iteration gives every leaf the centre's label 0
# and the centre every leaf's label; nothing vanished, so the run stops. The
# leaves' community (label 0) splits into one piece per leaf, and of the 10^6
# communities that are the centre alone only the largest label, 10^6, stays:
# the centre is community 10^6, leaf v is 10^6 + v.
case_star() {
  local n=1000000 dir=$work/star
  mkdir -p "$dir"
  awk -v n=$n 'BEGIN { for (i = 1; i <= n; i++) printf "0 %d\n", i }' >"$dir/in.txt"
  size="$(human "$(stat -c %s "$dir/in.txt")"), 10^6 leaves"
  run 900 -i "$dir/in.txt" -on2c "$dir/r.n2c" -oc2n "$dir/r.c2n"
  if check_success $((n + 1)) $n 1; then
    check_file c2n "$dir/r.c2n" awk -v n=$n 'BEGIN { for (v = 0; v <= n; v++) printf "%d \n", v }'
    check_file n2c "$dir/r.n2c" awk -v n=$n 'BEGIN { for (v = 0; v <= n; v++) printf "%d %d\n", v, n + v }'
    note="$(wc -l <"$dir/r.c2n") communities"
  fi
  check_memory "$(stat -c %s "$dir/in.txt")" $((n + 1))
  rm -rf "$dir"
}

# A 1 GiB name. Alone on its line it has no separator, a data error; followed
# by a blank and a second name it is one edge, and each layout holds the
# name once (node 0 in community 1, node "y" in community 0).
case_long_line() {
  local g=1073741824 dir=$work/long_line out=$work/long_line/out
  need_space $((5 * g)) || return
  mkdir -p "$dir"
  { head -c $g /dev/zero | tr '\0' x; printf ' y\n'; } >"$dir/in.txt"
  size="one line: a 2^30-byte name, then ' y' (or nothing)"
  run 900 -i "$dir/in.txt" -on2c "$dir/r.n2c" -oc2n "$dir/r.c2n"
  if check_success 2 1 1; then
    check_file n2c "$dir/r.n2c" sh -c 'head -c '$g' "$1"; printf " 1\ny 0\n"' sh "$dir/in.txt"
    check_file c2n "$dir/r.c2n" sh -c 'printf "y \n"; head -c '$g' "$1"; printf " \n"' sh "$dir/in.txt"
  fi
  check_memory $((g + 3)) 2
  local two_name_s=$secs two_name_mb=$((kb / 1024))
  rm -f "$dir/r.n2c" "$dir/r.c2n"
  truncate -s $g "$dir/in.txt" && printf '\n' >>"$dir/in.txt"
  earlier_outputs "$out"
  run 900 -i "$dir/in.txt" -on2c "$out/r.n2c" -oc2n "$out/r.c2n"
  check_error "Data error, line 1 lack split symbol"
  check_earlier_outputs "$out"
  check_memory $((g + 1)) 2
  note="name+name: ${two_name_s} s, ${two_name_mb} MB; name alone: ${secs} s, $((kb / 1024)) MB"
  rm -rf "$dir"
}

# Repeats count once: two nodes, one edge, each node in the other's community.
case_repeated_edge() {
  local lines=100000000 dir=$work/repeated_edge
  need_space $((2 * 4 * lines)) || return
  mkdir -p "$dir"
  yes '0 1' | head -n $lines >"$dir/in.txt"
  size="$(human $((4 * lines))), 10^8 lines of one edge"
  run 900 -i "$dir/in.txt" -on2c "$dir/r.n2c" -oc2n "$dir/r.c2n"
  if check_success 2 1 1; then
    check_file n2c "$dir/r.n2c" printf '0 1\n1 0\n'
    check_file c2n "$dir/r.c2n" printf '1 \n0 \n'
  fi
  check_memory $((4 * lines)) 2
  note="$((kb * 1024 / lines)) bytes of peak RSS per input line"
  rm -rf "$dir"
}

# A planted graph cut off in its last line, once inside the first name and
# once right after the separator, in both separator modes. The whole file is
# read before the last line fails, and the earlier result must stay.
case_truncated() {
  local dir=$work/truncated out=$work/truncated/out mode where bytes=0
  mkdir -p "$dir"
  for mode in blank comma; do
    "$gen" --family planted --edges 1e6 --seed 3 --mode $mode --out "$dir/full.txt" || fail "gen_edges failed"
    local lines
    lines=$(wc -l <"$dir/full.txt")
    for where in name separator; do
      # The last line whose first name has two bytes or more is cut.
      awk -v mode=$mode -v where=$where -v lines="$lines" '
        BEGIN { FS = mode == "comma" ? "," : " "; sep = mode == "comma" ? "," : " " }
        NR < lines - 10 { print; next }
        length($1) >= 2 && !done { if (where == "name") printf "%s", substr($1, 1, int(length($1) / 2))
                                   else printf "%s%s", $1, sep
                                   done = 1; exit }
        { print }' "$dir/full.txt" >"$dir/cut.txt"
      local cut_line
      cut_line=$(($(wc -l <"$dir/cut.txt") + 1))
      bytes=$(stat -c %s "$dir/cut.txt")
      local expected="Data error, line $cut_line lack split symbol"
      [ $where = separator ] && expected="Data error, line $cut_line lack second node"
      earlier_outputs "$out"
      run 300 -i "$dir/cut.txt" -on2c "$out/r.n2c" -oc2n "$out/r.c2n"
      check_error "$expected"
      check_earlier_outputs "$out"
      check_memory "$bytes" 100000
    done
  done
  size="$(human "$bytes"), ~10^6 lines, planted, blank and comma"
  note="4 runs, each: exit 1, the line's error, earlier result kept"
  rm -rf "$dir"
}

case_directory() {
  local dir=$work/directory out=$work/directory/out
  mkdir -p "$dir/input"
  earlier_outputs "$out"
  size="a directory"
  run 60 -i "$dir/input" -on2c "$out/r.n2c" -oc2n "$out/r.c2n"
  check_error "Cannot open file $dir/input."
  check_earlier_outputs "$out"
  note="exit 1, 'Cannot open file DIR.'"
  rm -rf "$dir"
}

# A FIFO whose writer never closes it: once silent after three edges, once
# writing an edge every 0.1 s. The run is stopped by SIGTERM after 3 s and
# must die of it at once, writing nothing.
case_fifo() {
  local dir=$work/fifo writer variant t0 t1 seen=
  for variant in silent slow; do
    rm -rf "$dir"
    mkdir -p "$dir/out"
    mkfifo "$dir/in"
    if [ $variant = silent ]; then
      (printf '0 1\n1 2\n2 0\n'; exec sleep 100000) >"$dir/in" &
    else
      (i=0; while :; do printf '%d %d\n' $i $((i + 1)) || exit; i=$((i + 1)); sleep 0.1; done) >"$dir/in" &
    fi
    writer=$!
    track "$writer"
    /usr/bin/time -f '%e %M' -o "$work/run.time" timeout --preserve-status -k 5 3 \
      "$vanso" -i "$dir/in" -on2c "$dir/out/r.n2c" -oc2n "$dir/out/r.c2n" \
      >"$work/run.out" 2>"$work/run.err" </dev/null &
    child=$!
    wait "$child"
    rc=$?
    child=
    read -r secs kb < <(tail -n 1 "$work/run.time")
    [ "$kb" -gt "$case_kb" ] && case_kb=$kb
    case_secs=$(awk -v a="$case_secs" -v b="$secs" 'BEGIN { printf "%.2f", a + b }')
    kill -KILL "$writer" 2>/dev/null
    wait "$writer" 2>/dev/null
    untrack "$writer"
    # 143: died of the TERM; 137: needed the KILL 5 s later.
    if [ "$rc" -eq 137 ]; then
      fail "$variant: survived SIGTERM, killed 5 s later"
    elif [ "$rc" -eq 0 ]; then
      fail "$variant: exit status 0 on an input that never ended"
    fi
    awk -v s="$secs" 'BEGIN { exit !(s < 4.5) }' || fail "$variant: took $secs s to stop after SIGTERM at 3 s"
    [ -s "$work/run.out" ] && fail "$variant: stdout: $(head -c 200 "$work/run.out")"
    check_listing "$dir/out" ""
    seen="$seen $variant: status $rc after $secs s;"
  done
  size="FIFO, writer never closes"
  note=${seen# }
  note=${note%;}
  rm -rf "$dir"
}

# timed_run INPUT PREFIX: one run writing PREFIX.n2c and PREFIX.c2n, with
# the time of each console line; checks it like run does and sets phases to
# "reading propagation split writing" in seconds: from the start to "number
# of nodes", from "number of edges" to "number of iterations", from there to
# the moment writing begins (the n2c file's birth time, where the file system
# keeps one; else 0), and from then to "Done.".
timed_run() {
  local input=$1 prefix=$2 start line console stamps=$work/stamps
  [ -p "$work/console" ] || mkfifo "$work/console"
  : >"$stamps"
  start=$EPOCHREALTIME
  /usr/bin/time -f '%e %M' -o "$work/run.time" timeout -k 10 300 \
    "$vanso" -i "$input" -on2c "$prefix.n2c" -oc2n "$prefix.c2n" >"$work/console" 2>"$work/run.err" </dev/null &
  child=$!
  exec {console}<"$work/console"
  while IFS= read -r -u "$console" line; do
    echo "$EPOCHREALTIME $line" >>"$stamps"
  done
  exec {console}<&-
  wait "$child"
  rc=$?
  child=
  cut -d' ' -f2- "$stamps" >"$work/run.out"
  timed_out=0
  [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ] && timed_out=1
  read -r secs kb < <(tail -n 1 "$work/run.time")
  case_secs=$(awk -v a="$case_secs" -v b="$secs" 'BEGIN { printf "%.2f", a + b }')
  [ "$kb" -gt "$case_kb" ] && case_kb=$kb
  check_success "$(sed -n 's/^number of nodes: //p' "$work/run.out")" \
    "$(sed -n 's/^number of edges: //p' "$work/run.out")" \
    "$(sed -n 's/^number of iterations of label propagation: //p' "$work/run.out")" || return 1
  check_memory "$(stat -c %s "$input")" "$(sed -n 's/^number of nodes: //p' "$work/run.out")"
  local birth
  birth=$(stat -c %.9W "$prefix.n2c" 2>/dev/null)
  phases=$(awk -v s="$start" -v b="${birth:-0}" '
    / number of nodes/ { n = $1 - s } / number of edges/ { e = $1 - s }
    / number of iterations/ { i = $1 - s } / Done\./ { f = $1 - s }
    END { w = b - s; if (!(b > 0 && w > i && w < f)) w = i
          printf "%.4f %.4f %.4f %.4f\n", n, i - e, w - i, f - w }' "$stamps")
}

# SIGTERM and SIGINT at seeded random moments while a planted graph of 2e6
# edges is read, propagated, or split and written, each time with an earlier
# result at both output paths. Afterwards no temporary file may be left, and
# each path must hold the earlier bytes or the complete new result. The
# phases' bounds come from a first run, which also gives the new result: the
# console lines end reading ("number of nodes") and propagation ("number of
# iterations"); the results' birth times, where the file system keeps them,
# tell when writing began.
case_signals() {
  local dir=$work/signals out=$work/signals/out
  mkdir -p "$dir" "$out"
  "$gen" --family planted --edges 2e6 --seed 1 --out "$dir/in.txt" || fail "gen_edges failed"
  "$gen" --family planted --edges 2e5 --seed 2 --out "$dir/earlier.txt" || fail "gen_edges failed"
  size="$(human "$(stat -c %s "$dir/in.txt")"), planted 2e6 edges"
  run 300 -i "$dir/earlier.txt" -on2c "$dir/earlier.n2c" -oc2n "$dir/earlier.c2n"
  check_success "$(sed -n 's/^number of nodes: //p' "$work/run.out")" "$(sed -n 's/^number of edges: //p' "$work/run.out")" \
    "$(sed -n 's/^number of iterations of label propagation: //p' "$work/run.out")" || return

  # Two reference runs, timing each console line: they give the new result
  # (the same bytes twice) and the length of each phase, the shorter of the
  # two, since the machine's load moves them.
  local r d sp w windows=
  for k in 1 2; do
    timed_run "$dir/in.txt" "$dir/new$k" || return
    windows="$windows$phases
"
  done
  cmp -s "$dir/new1.n2c" "$dir/new2.n2c" && cmp -s "$dir/new1.c2n" "$dir/new2.c2n" ||
    fail "two runs gave different results"
  mv "$dir/new1.n2c" "$dir/new.n2c"
  mv "$dir/new1.c2n" "$dir/new.c2n"
  cmp -s "$dir/earlier.n2c" "$dir/new.n2c" && fail "earlier and new n2c are the same"
  read -r r d sp w < <(awk 'NF == 4 { for (i = 1; i <= 4; i++) if (NR == 1 || $i < m[i]) m[i] = $i }
                            END { print m[1], m[2], m[3], m[4] }' <<<"$windows")

  # The plan: per signal and phase, `trials` delays drawn over the phase,
  # each counted from the console line before it (none for reading), so
  # that a slower or faster run still takes the signal in that phase.
  local plan
  plan=$(awk -v seed="$seed" -v n="$trials" -v r="$r" -v d="$d" -v sp="$sp" -v w="$w" '
    BEGIN { srand(seed); split("TERM INT", sig); split("read detect write", ph)
            lo["read"] = 0.005; hi["read"] = r; lo["detect"] = 0; hi["detect"] = d
            lo["write"] = 0; hi["write"] = w
            for (s = 1; s <= 2; s++) for (p = 1; p <= 3; p++) for (k = 0; k < n; k++)
              printf "%s %s %.4f\n", sig[s], ph[p], lo[ph[p]] + rand() * (hi[ph[p]] - lo[ph[p]]) }')
  local signal phase delay pid status t0 n2c_state c2n_state landed lines anchor console sleeper tally=
  mkfifo "$dir/console" "$dir/sleeper"
  exec {sleeper}<>"$dir/sleeper"
  while read -r signal phase delay; do
    cp "$dir/earlier.n2c" "$out/r.n2c"
    cp "$dir/earlier.c2n" "$out/r.c2n"
    # A background job ignores SIGINT unless told otherwise.
    env --default-signal=INT,TERM "$vanso" -i "$dir/in.txt" -on2c "$out/r.n2c" -oc2n "$out/r.c2n" \
      >"$dir/console" 2>"$dir/trial.err" </dev/null &
    pid=$!
    track "$pid"
    t0=$EPOCHREALTIME
    exec {console}<"$dir/console"
    # Lines before the phase: "number of edges" ends reading, "number of
    # iterations" ends propagation. Writing is anchored closer, at the
    # first temporary file seen in the output directory.
    case $phase in read) anchor=0 ;; detect) anchor=2 ;; *) anchor=3 ;; esac
    lines=0
    while [ $lines -lt $anchor ] && IFS= read -r -t 600 -u "$console" line; do lines=$((lines + 1)); done
    if [ $phase = write ]; then
      while ! compgen -G "$out/.r.*.tmp-*" >/dev/null && kill -0 "$pid" 2>/dev/null; do :; done
    fi
    # A read that times out sleeps without starting a process.
    read -r -t "$delay" -u "$sleeper" line
    kill -s "$signal" "$pid" 2>/dev/null
    # Read on to the end, so that the program never writes to a closed pipe.
    while IFS= read -r -t 10 -u "$console" line; do lines=$((lines + 1)); done
    exec {console}<&-
    if kill -0 "$pid" 2>/dev/null; then
      sleep 1
      if kill -0 "$pid" 2>/dev/null; then
        fail "SIG$signal $delay s into $phase: still running 10 s later"
        kill -KILL "$pid"
      fi
    fi
    wait "$pid"
    status=$?
    untrack "$pid"
    case_secs=$(awk -v a="$case_secs" -v t0="$t0" -v t1="$EPOCHREALTIME" 'BEGIN { printf "%.2f", a + t1 - t0 }')
    local expected_status=$((128 + $(kill -l "$signal")))
    case $lines in
      0) landed=reading ;;
      1 | 2) landed=detection ;;
      3) landed=split-or-write ;;
      *) landed=done ;;
    esac
    if [ "$status" -ne "$expected_status" ] && { [ "$status" -ne 0 ] || [ "$landed" != done ]; }; then
      fail "SIG$signal $delay s into $phase (landed in $landed): status $status: $(head -c 200 "$dir/trial.err")"
    fi
    [ "$status" -eq 0 ] && [ -s "$dir/trial.err" ] && fail "SIG$signal $delay s into $phase: stderr $(head -c 200 "$dir/trial.err")"
    for layout in n2c c2n; do
      if cmp -s "$out/r.$layout" "$dir/earlier.$layout"; then
        printf -v "${layout}_state" old
      elif cmp -s "$out/r.$layout" "$dir/new.$layout"; then
        printf -v "${layout}_state" new
      else
        printf -v "${layout}_state" other
        fail "SIG$signal $delay s into $phase (landed in $landed): r.$layout is neither the earlier nor the new result"
      fi
    done
    [ "$status" -eq 0 ] && [ "$n2c_state$c2n_state" != newnew ] && fail "exit 0 without both new results"
    # Before propagation ended nothing may have been written.
    [ "$landed" = reading ] || [ "$landed" = detection ] && [ "$n2c_state$c2n_state" != oldold ] &&
      fail "SIG$signal $delay s into $phase: killed in $landed, yet the paths hold $n2c_state/$c2n_state"
    check_listing "$out" "r.c2n r.n2c "
    tally="$tally $landed:$n2c_state/$c2n_state"
    [ -n "${STRESS_VERBOSE:-}" ] &&
      echo "  SIG$signal $delay s into $phase: status $status, landed in $landed, n2c $n2c_state, c2n $c2n_state" >&2
  done <<<"$plan"
  exec {sleeper}<&-
  # Landing places and what the paths held (n2c/c2n), counted.
  note="phases (s): reading $r, propagation $d, then $sp until writing, writing $w; trials:$(
    tr ' ' '\n' <<<"$tally" | sed '/^$/d' | sort | uniq -c | awk '{ printf " %s x%d", $2, $1 }')"
  rm -rf "$dir"
}

# ------------------------------------------------------------------ driver

fmt='%-14s %-4s %8s %9s  %-52s %s\n'
printf "$fmt" case result run_s peak_MB input checked
failed=0
for c in "${cases[@]}"; do
  problems=()
  case_secs=0
  case_kb=0
  size=
  note=
  "case_$c"
  if [ ${#problems[@]} -eq 0 ]; then
    result=PASS
  else
    result=FAIL
    failed=1
    note="$(printf '%s; ' "${problems[@]}")"
    note=${note%; }
  fi
  printf "$fmt" "$c" "$result" "$case_secs" "$((case_kb / 1024))" "$size" "$note"
done
exit $failed
