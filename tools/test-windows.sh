#!/bin/sh
# Runs the Windows build under wine: all its tests, unit, end-to-end and
# fault (ctest runs them through the toolchain's emulator,
# tools/wine-emulator.sh), then the Windows programs against the Linux
# ones (the tests labelled windows of the Linux build directory, configured
# with DROVANE_WINDOWS_BUILD).
#
# One wine server serves every process of its prefix, one request at a
# time: with a single prefix the tests would share one core whatever -j
# says. So each of the JOBS slots that ctest hands out gets a prefix, and a
# server, of its own; the prefixes are made from one booted prefix by hard
# links (wine never writes the files it installs), the registry, which
# each server saves, copied. They last for the run, their servers kept up
# so that each start is quick.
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
# Where a test without a slot runs (the listing of the tests, a test run
# by hand with this environment).
WINEPREFIX=$prefixes/0
export WINEPREFIX

# The slots for ctest: a test labelled with the resource "wine" takes one.
slots=$prefixes/slots.json
{
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"wine": ['
  slot=0
  while [ "$slot" -lt "$jobs" ]; do
    [ "$slot" -eq 0 ] || printf ', '
    printf '{"id": "%s", "slots": 1}' "$slot"
    slot=$((slot + 1))
  done
  printf ']}]}\n'
} >"$slots"

sh "$tools/run-ctest.sh" "$windows_build" "$jobs" --resource-spec-file "$slots"
sh "$tools/run-ctest.sh" "$build" "$jobs" -L windows --resource-spec-file "$slots"
