#!/bin/sh
# The README's main command: makes a sample board under demo/, shows it,
# packs it with -P -R -DEL -C -LOG, and shows it again.
set -eu
build=$(cd "${1:-build}" && pwd)
top=$(pwd)
demo="$top/demo"

rm -rf "$demo"
"$build/drovane-mkboard" "$demo" --messages 400 --users 12 --seed 1994 --sound
cd "$demo/work"
MORVA="$demo/sys/"
export MORVA

echo
echo "=== Before the pack"
"$build/drovane-check" list --summary
"$build/drovane-check" check || true

echo
echo "=== drovane -P -R -DEL -C -LOG"
"$build/drovane" -P -R -DEL -C -LOG

echo
echo "=== After the pack"
"$build/drovane-check" list --summary
"$build/drovane-check" check

echo
echo "=== drovane.log"
# The log is code page 437 text, as the board's tools read it.
if [ -t 1 ] && command -v iconv >/dev/null 2>&1; then
  iconv -f CP437 -t UTF-8 drovane.log
else
  cat drovane.log
fi
echo
echo "The packed board is in $demo (run drovane-check list in $demo/work, with MORVA=$MORVA, for every message)."
