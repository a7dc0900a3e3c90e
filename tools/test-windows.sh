#!/bin/sh
# Runs the Windows build under wine: all its tests, unit, end-to-end and
# fault (ctest runs them through the toolchain's emulator,
# tools/wine-emulator.sh), then the Windows programs against the Linux
# ones (the tests labelled windows of the Linux build directory, configured
# with DROVANE_WINDOWS_BUILD).
#
# One wine server serves every process of its prefix, one request at a
# time: with a single prefix the tests would share one core whatever -j
# says. So there are JOBS prefixes, each with a server of its own, and each
# test claims a free one (tools/wine-emulator.sh); the prefixes are made
# from one booted prefix by hard links (wine never writes the files it
# installs), the registry, which each server saves, copied. They last for
# the run, their servers kept up so that each start is quick.
#
#   tools/test-windows.sh LINUX_BUILD WINDOWS_BUILD JOBS
#
# DROVANE_FAULT_SAMPLE (K or K:R), when set, has each fault loop run about
# one in K of its points (tests/support/fault_loops.h); CI sets it. Unset,
# every point runs.
set -eu
[ $# -eq 3 ] || {
  echo "usage: tools/test-windows.sh LINUX_BUILD WINDOWS_BUILD JOBS" >&2
  exit 64
}
build=$1
windows_build=$2
jobs=$3
tools=$(cd "$(dirname "$0")" && pwd)

prefixes=$(mktemp -d "${TMPDIR:-/tmp}/drovane-wine.XXXXXX")
WINEDEBUG=-all
DROVANE_WINE_PREFIXES=$prefixes
export WINEDEBUG DROVANE_WINE_PREFIXES
cleanup() {
  for prefix in "$prefixes"/*; do
    [ -d "$prefix" ] && WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  done
  rm -rf "$prefixes"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The first prefix booted and written out (its server ends with the last
# program); the others copied from it; then a server for each, kept up
# after the last program ends, and the prefix's services started with it
# (a service started by a test would hold the test's output open).
mkdir "$prefixes/0"
WINEPREFIX=$prefixes/0 wineboot -i >/dev/null 2>&1
WINEPREFIX=$prefixes/0 wineserver -w
slot=0
while [ "$slot" -lt "$jobs" ]; do
  if [ "$slot" -gt 0 ]; then
    cp -al "$prefixes/0" "$prefixes/$slot"
    for registry in "$prefixes/$slot"/*.reg; do
      cp --remove-destination "$prefixes/0/${registry##*/}" "$registry"
    done
  fi
  WINEPREFIX=$prefixes/$slot wineserver -p
  WINEPREFIX=$prefixes/$slot wineboot >/dev/null 2>&1
  slot=$((slot + 1))
done
# The prefixes the tests claim (tools/wine-emulator.sh), and the one of a
# test run by hand with this environment.
DROVANE_WINE_SLOTS=$jobs
WINEPREFIX=$prefixes/0
export DROVANE_WINE_SLOTS WINEPREFIX

sh "$tools/run-ctest.sh" "$windows_build" "$jobs"
# The Windows programs against the Linux ones: a few short tests, in the
# first prefix.
sh "$tools/run-ctest.sh" "$build" "$jobs" -L windows
