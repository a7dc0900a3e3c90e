#!/bin/sh
# How the Windows build's tests run: under wine (the program given first),
# in the wine prefix of the slot that ctest gave the test, so that tests
# side by side talk to servers of their own; tools/test-windows.sh makes a
# prefix per slot under DROVANE_WINE_PREFIXES and hands ctest the slots.
# Run any other way (ctest without slots, a test by hand), in WINEPREFIX as
# it is.
#
#   tools/wine-emulator.sh WINE PROGRAM [ARG...]
set -eu
if [ -n "${DROVANE_WINE_PREFIXES:-}" ] && [ -n "${CTEST_RESOURCE_GROUP_0_WINE:-}" ]; then
  # ctest's word for the slot: "id:N,slots:1".
  slot=${CTEST_RESOURCE_GROUP_0_WINE#id:}
  WINEPREFIX=$DROVANE_WINE_PREFIXES/${slot%%,*}
  export WINEPREFIX
fi
exec "$@"
