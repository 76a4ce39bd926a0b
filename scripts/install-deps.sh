#!/usr/bin/env bash
# Installs the Debian packages a build needs and the machine lacks: the
# program's own (build), also those of the tests (test, what `make` builds), or those of the fuzz harnesses (fuzz). Run as root it installs them with
# apt-get; otherwise it names what is missing and how to install it.
#
#   scripts/install-deps.sh build|test|fuzz|report|report-check|mpi
#
# report: what vanso-report needs beside the build; report-check: also the
# browser its page is checked in; mpi: Open MPI, for the distributed program
# vanso-mpi and its tests (left out of the build where it is missing).
set -euo pipefail

need=()
have_header() { [ -f "/usr/include/$1" ] || need+=("$2"); }
have_command() { command -v "$1" >/dev/null || need+=("$2"); }
have_package() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed' || need+=("$1")
}

case "${1:-}" in
  build|test|fuzz|report|report-check|mpi) ;;
  *) echo "usage: scripts/install-deps.sh build|test|fuzz|report|report-check|mpi" >&2; exit 2 ;;
esac

if [ "$1" != mpi ]; then   # mpi: an addition to a build, not one of its own
  have_command cmake cmake
  have_command g++ g++
  have_header isa-l/igzip_lib.h libisal-dev   # gzip input
  have_header zstd.h libzstd-dev              # zstd input
  have_header nlohmann/json.hpp nlohmann-json3-dev   # the run's record (-orecord)
fi
if [ "$1" != fuzz ] && [ "$1" != mpi ]; then
  have_package pybind11-dev   # the Python module's bindings
  have_package python3-dev    # and the headers of Debian's Python it is built for
fi
if [ "$1" = test ]; then
  have_header gtest/gtest.h libgtest-dev
  have_package python3-pytest     # runs the module's tests
  have_package python3-numpy      # which pass it numpy arrays
  have_package python3-networkx   # and networkx graphs
  have_package python3-igraph     # read the GraphML files back
  have_package python3-matplotlib # draws the README's picture (docs/)
  have_package python3-pip        # the install test: pip install .
  have_package python3-setuptools
  have_command man man-db         # shows the installed manual pages
fi
if [ "$1" = report ] || [ "$1" = report-check ]; then
  have_package python3-matplotlib   # vanso-report's pictures
  have_package python3-networkx     # the drawing's layout
fi
if [ "$1" = report-check ]; then
  have_command chromium chromium               # the page in a real browser
  have_command chromedriver chromium-driver    # driven by the test
  have_package python3-selenium                # from Python
  have_package python3-pil                     # which reads the screenshot
fi
if [ "$1" = mpi ]; then
  have_package libopenmpi-dev   # the MPI headers and libraries vanso-mpi is built with
  have_command mpirun openmpi-bin   # which starts its ranks, also in the tests
fi
if [ "$1" = fuzz ]; then
  have_command clang++ clang
  have_package libclang-rt-14-dev   # libFuzzer and the sanitizer runtimes
  have_package libomp-14-dev        # OpenMP for clang
fi

[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${need[*]}. Install them with: sudo apt-get install ${need[*]}" >&2
  exit 1
fi
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y "${need[@]}"
