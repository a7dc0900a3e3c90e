#!/bin/sh
# How the Windows build's tests run: under wine (the program given first),
# each in a wine prefix of its own among the DROVANE_WINE_SLOTS that
# tools/test-windows.sh makes under DROVANE_WINE_PREFIXES, so that tests
# side by side talk to servers of their own. A test claims the first free
# prefix by a lock on its file, held for as long as the test or a program
# it started runs; should every lock be held (a program outliving its
# test), it shares one, which only costs time. Run any other way (a test by
# hand), in WINEPREFIX as it is.
#
# Under load wine now and then fails to start a program at all: it ends
# with an error before the program has printed a thing (every test program
# prints a line first). Such a start is tried again, twice at most; a
# program that ran is never run again, whatever it returned.
#
#   tools/wine-emulator.sh WINE PROGRAM [ARG...]
set -eu
if [ -n "${DROVANE_WINE_PREFIXES:-}" ] && [ -n "${DROVANE_WINE_SLOTS:-}" ]; then
  chosen=
  slot=0
  while [ "$slot" -lt "$DROVANE_WINE_SLOTS" ]; do
    exec 9>"$DROVANE_WINE_PREFIXES/$slot.lock"
    if flock -n 9; then
      chosen=$slot
      break
    fi
    exec 9>&-
    slot=$((slot + 1))
  done
  [ -n "$chosen" ] || chosen=$(($$ % DROVANE_WINE_SLOTS))
  WINEPREFIX=$DROVANE_WINE_PREFIXES/$chosen
  export WINEPREFIX
fi
# The output goes on as the program writes it, and is kept to tell a start
# that failed (nothing said) from a program that ran.
output=$(mktemp "${TMPDIR:-/tmp}/drovane-wine-output.XXXXXX")
code=$(mktemp "${TMPDIR:-/tmp}/drovane-wine-status.XXXXXX")
trap 'rm -f "$output" "$code"' EXIT
tries=0
while :; do
  { status=0; "$@" 2>&1 || status=$?; echo "$status" >"$code"; } | tee "$output"
  status=$(cat "$code")
  tries=$((tries + 1))
  if [ "$status" -eq 0 ] || [ -s "$output" ] || [ "$tries" -ge 3 ]; then
    break
  fi
  echo "wine-emulator: wine ended with $status before the program started; trying again" >&2
done
exit "$status"
