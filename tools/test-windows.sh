#!/bin/sh
# Runs the Windows programs under wine against the Linux build: the tests
# labelled windows of the Linux build directory (configured with
# DROVANE_WINDOWS_BUILD), in a wine prefix of their own that lasts for the
# run, with its server kept up so that each start is quick.
#
#   tools/test-windows.sh LINUX_BUILD JOBS
set -eu
[ $# -eq 2 ] || {
  echo "usage: tools/test-windows.sh LINUX_BUILD JOBS" >&2
  exit 64
}
build=$1
jobs=$2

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

ctest --test-dir "$build" -L windows --output-on-failure -j "$jobs"
