#!/usr/bin/env bash
# Runs each fuzz harness for SECONDS on a working corpus under the build
# directory (BUILD/fuzz-corpus/<harness>), starting from the seeds in
# fuzz/corpus/<harness>, which are only read. Exits non-zero when any harness
# finds a crash, a mismatch, a leak or a hang; its input is kept in
# BUILD/fuzz-findings/ and its log in BUILD/fuzz-<harness>.log.
#
#   fuzz/run.sh BUILD SECONDS [HARNESS...]    (harnesses: reader detection writer compare)
set -uo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ]; then
  echo "usage: fuzz/run.sh BUILD SECONDS [HARNESS...]" >&2
  exit 2
fi
build=$1
seconds=$2
shift 2
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(reader detection writer compare)
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

failed=()
for h in "${harnesses[@]}"; do
  work="$build/fuzz-corpus/$h"
  findings="$build/fuzz-findings"
  log="$build/fuzz-$h.log"
  mkdir -p "$work" "$findings"
  echo "fuzz_$h: ${seconds} s"
  if "$build/fuzz/fuzz_$h" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
       -artifact_prefix="$findings/$h-" "$work" "fuzz/corpus/$h" >"$log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1
  else
    failed+=("$h")
    tail -n 60 "$log"
    echo "fuzz_$h FAILED (log: $log, input: $findings/$h-*)"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}"
  exit 1
fi
echo "fuzzing found nothing"
