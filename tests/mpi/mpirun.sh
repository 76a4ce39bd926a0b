#!/bin/sh
# Runs a test program under MPI the same way wherever the suite runs:
#   tests/mpi/mpirun.sh MPIEXEC RANKS PROGRAM [ARGS...]
# More ranks than cores are allowed (--oversubscribe), ranks are not pinned
# to cores, since tests run side by side, and root may start ranks, as CI
# runs as root; mpirun's own notes on ranks that exit with 1 are left out
# (--quiet), so that standard error holds what the program writes.
set -eu
mpiexec=$1
ranks=$2
shift 2
if [ "$(id -u)" -eq 0 ]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
fi
exec "$mpiexec" --oversubscribe --bind-to none --quiet -np "$ranks" "$@"
