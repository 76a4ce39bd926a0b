#!/bin/sh
# The distributed reader's failures end every rank as one process ends: the
# same message on standard error, once, nothing on standard output, status 1.
#   tests/mpi/read_failures.sh MPIEXEC RANKS READER_CHECK VANSO TEST_DATA_DIR
set -u
mpiexec=$1 ranks=$2 check=$3 vanso=$4 data=$5
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/vanso-mpi-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
printf 'a b\nb c\nc d\nd e\ne\nf g h\n' > "$dir/late_error.txt"
printf 'a,b\nb,c,1\nc,d\n\n' > "$dir/blank_last_line.txt"
failed=0
for input in "$dir/late_error.txt" "$dir/blank_last_line.txt" "$dir/absent.txt" "$data/road_corrupt.gz" "$dir"; do
  "$vanso" -i "$input" -on2c /dev/null > "$dir/want.out" 2> "$dir/want.err"
  want=$?
  "$here/mpirun.sh" "$mpiexec" "$ranks" "$check" --read "$input" > "$dir/got.out" 2> "$dir/got.err"
  got=$?
  if [ "$got" -ne 1 ] || [ "$want" -ne 1 ] || [ -s "$dir/got.out" ] || ! cmp -s "$dir/want.err" "$dir/got.err"; then
    echo "$input: status $got (one process: $want); standard error:"
    cat "$dir/got.err"
    echo "instead of:"
    cat "$dir/want.err"
    failed=1
  fi
done
exit $failed
