#!/bin/sh
# Installs the build into a staging directory and runs what was installed:
# the files land where they should (and nothing else does), the installed
# programs pack and check a sample board, the manual pages render without
# a warning, and CPack makes a Debian package holding the same files.
#
#   tests/install_test/run.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/drovane-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage="$work/stage"
prefix=/usr/local

fail() {
  echo "install test: $*" >&2
  exit 1
}

DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install failed"; }

expected="$prefix/bin/drovane
$prefix/bin/drovane-check
$prefix/bin/drovane-mkboard
$prefix/share/man/man1/drovane-check.1.gz
$prefix/share/man/man1/drovane-mkboard.1.gz
$prefix/share/man/man1/drovane.1.gz"
installed=$(cd "$stage" && find . -type f | sed 's|^\.||' | LC_ALL=C sort)
[ "$installed" = "$(printf '%s\n' "$expected" | LC_ALL=C sort)" ] ||
  fail "installed files differ from the expected ones:
$installed"

bin="$stage$prefix/bin"
for program in drovane drovane-check drovane-mkboard; do
  [ -x "$bin/$program" ] || fail "$program is not executable"
done

# The installed programs, end to end: a sample board, packed, then checked.
"$bin/drovane" >"$work/help.txt" || fail "drovane without arguments did not exit 0"
grep -q "COMMAND SWITCHES:" "$work/help.txt" || fail "drovane shows no help screen"
"$bin/drovane-check" --version | grep -q "^drovane-check " || fail "drovane-check --version"
"$bin/drovane-mkboard" "$work/board" --messages 300 --seed 3 >"$work/mkboard.txt" ||
  fail "drovane-mkboard failed"
status=0
MORVA="$work/board/sys" "$bin/drovane-check" >"$work/before.txt" || status=$?
[ "$status" -eq 1 ] || fail "the sample board should have problems before the pack (exit $status)"
(cd "$work/board/work" && MORVA="$work/board/sys" "$bin/drovane" -P -R -DEL -LOG >"$work/pack.txt") ||
  { cat "$work/pack.txt"; fail "the installed drovane did not pack the sample board"; }
(cd "$work/board/work" && MORVA="$work/board/sys" "$bin/drovane-check") >"$work/after.txt" ||
  { cat "$work/after.txt"; fail "the packed sample board is not sound"; }
MORVA="$work/board/sys" "$bin/drovane-check" list --summary --json | grep -q '"boards":\[' ||
  fail "drovane-check list --summary --json"

# The manual pages render without a warning.
command -v man >/dev/null 2>&1 || fail "man is missing (Debian packages man-db and groff-base)"
for page in "$stage$prefix"/share/man/man1/*.1.gz; do
  MANWIDTH=80 man --warnings -l "$page" >"$work/page.txt" 2>"$work/warnings.txt" ||
    fail "man -l $page failed: $(cat "$work/warnings.txt")"
  [ ! -s "$work/warnings.txt" ] || fail "$page renders with warnings:
$(cat "$work/warnings.txt")"
  [ -s "$work/page.txt" ] || fail "$page renders empty"
  grep -q "^EXIT STATUS" "$work/page.txt" || fail "$page has no EXIT STATUS section"
done

# The Debian package, when the Debian tools are at hand.
if command -v dpkg-deb >/dev/null 2>&1; then
  (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
  deb=$(find "$work/package" -maxdepth 1 -name 'drovane_*.deb' | head -n 1)
  [ -n "$deb" ] || fail "cpack made no drovane_*.deb"
  [ "$(dpkg-deb --field "$deb" Package)" = drovane ] || fail "the package is not named drovane"
  packaged=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\.||' | LC_ALL=C sort)
  want=$(printf '%s\n' "$expected" | sed "s|^$prefix|/usr|" | LC_ALL=C sort)
  [ "$packaged" = "$want" ] || fail "the package holds other files than expected:
$packaged"
fi
echo "install test: ok"
