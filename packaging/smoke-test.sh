#!/bin/sh
# The programs of a build, on a sample board: drovane-mkboard makes it,
# drovane-check finds its problems, drovane packs it with a log, and
# drovane-check finds the packed base sound. Run by the package build
# (debian/rules), on the programs it is about to package.
#
#   packaging/smoke-test.sh BIN_DIR
set -eu
bin=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/drovane-smoke.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "smoke test: $*" >&2
  exit 1
}
"$bin/drovane-mkboard" "$work/board" --messages 300 --seed 3 >/dev/null || fail "drovane-mkboard failed"
export MORVA="$work/board/sys"
status=0
# From the board's work directory, which its MsgPath is relative to.
cd "$work/board/work"
"$bin/drovane-check" >"$work/before.txt" || status=$?
[ "$status" -eq 1 ] || fail "drovane-check did not report the sample board's problems (exit $status, not 1)"
"$bin/drovane" -P -R -DEL -LOG >"$work/pack.txt" ||
  { cat "$work/pack.txt" >&2; fail "drovane did not pack the sample board"; }
grep -q "Packing Complete" "$work/pack.txt" || fail "drovane did not say the pack is complete"
[ -s drovane.log ] || fail "drovane -LOG wrote no log"
"$bin/drovane-check" >"$work/after.txt" || { cat "$work/after.txt" >&2; fail "the packed base is not sound"; }
echo "smoke test: ok"
