#!/bin/sh
# How the Windows build's tests run: under wine (the program given first),
# in the wine prefix of the slot that ctest gave the test, so that tests
# side by side talk to servers of their own; tools/test-windows.sh makes a
# prefix per slot under DROVANE_WINE_PREFIXES and hands ctest the slots.
# Run any other way (ctest without slots, a test by hand), in WINEPREFIX as
# it is.
#
# Under load wine now and then fails to start a program at all: it ends
# with an error before the program has printed a thing (every test program
# prints a line first). Such a start is tried again, twice at most; a
# program that ran is never run again, whatever it returned.
#
#   tools/wine-emulator.sh WINE PROGRAM [ARG...]
set -eu
if [ -n "${DROVANE_WINE_PREFIXES:-}" ] && [ -n "${CTEST_RESOURCE_GROUP_0_WINE:-}" ]; then
  # ctest's word for the slot: "id:N,slots:1".
  slot=${CTEST_RESOURCE_GROUP_0_WINE#id:}
  WINEPREFIX=$DROVANE_WINE_PREFIXES/${slot%%,*}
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
