#!/bin/sh
# Makes the plain-text manual Drovane.doc, which the help screen of drovane
# names, from the README and the manual pages, so that nothing is kept
# twice: a title, the README as it is, then each page rendered by groff as
# plain UTF-8 text (no bold, underline or overstrike sequences).
#
#   packaging/make-manual.sh OUTPUT VERSION README PAGE...
#
# Environment: GROFF (default groff).
set -eu
[ $# -ge 4 ] || { echo "usage: make-manual.sh OUTPUT VERSION README PAGE..." >&2; exit 64; }
output=$1
version=$2
readme=$3
shift 3
groff=${GROFF:-groff}

tmp="$output.tmp"
trap 'rm -f "$tmp"' EXIT
{
  printf 'Drovane %s\n\n' "$version"
  printf 'The manual of drovane, drovane-check, drovane-restore and drovane-mkboard:\n'
  printf 'the README, '
  printf 'then the manual page of each program (also: man drovane).\n'
  for page in "$@"; do
    printf '  %s\n' "$(basename "$page" .1)(1)"
  done
  printf '\n%s\n\n' "========================================================================"
  cat "$readme"
  for page in "$@"; do
    printf '\n%s\n\n' "========================================================================"
    # -rLL: the width man uses on an 80-column terminal; -P-cbou: plain
    # characters only.
    LC_ALL=C.UTF-8 "$groff" -man -Tutf8 -rLL=78n -P-c -P-b -P-o -P-u "$page"
  done
} >"$tmp"
# Nothing but text: no escape, backspace or other control byte of a
# terminal renderer may be left.
if LC_ALL=C grep -q "$(printf '[\001-\010\013-\037\177]')" "$tmp"; then
  echo "make-manual.sh: control bytes left in the rendered manual" >&2
  exit 1
fi
mv "$tmp" "$output"
trap - EXIT
