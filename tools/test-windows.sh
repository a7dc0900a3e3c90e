#!/bin/sh
# Runs the Windows build under wine: all its tests, unit, end-to-end and
# fault (ctest runs them through the toolchain's emulator), then the
# Windows programs against the Linux ones (the tests labelled windows of
# the Linux build directory, configured with DROVANE_WINDOWS_BUILD). All in a wine prefix of their
# own that lasts for the run, with its server kept up so that each start
# is quick.
#
#   tools/test-windows.sh LINUX_BUILD WINDOWS_BUILD JOBS
set -eu
[ $# -eq 3 ] || {
  echo "usage: tools/test-windows.sh LINUX_BUILD WINDOWS_BUILD JOBS" >&2
  exit 64
}
build=$1
windows_build=$2
jobs=$3

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/drovane-wine.XXXXXX")
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The server first, kept up after the last program ends (a second -p
# would find it running and fail); then the prefix.
wineserver -p
wineboot -i >/dev/null 2>&1

ctest --test-dir "$windows_build" --output-on-failure -j "$jobs"
ctest --test-dir "$build" -L windows --output-on-failure -j "$jobs"
