#!/bin/sh
# Installs the build into a staging directory and runs what was installed:
# the files land where they should (and nothing else does), the installed
# programs pack and check a sample board, the manual pages render without
# a warning, the manual Drovane.doc holds the README and every page, the
# copyright file is LICENSE in Debian's form, and CPack makes the portable
# tarball of the same files. (The Debian package is built, linted,
# installed and removed by make deb: packaging/make-deb.sh.)
#
#   tests/install_test/run.sh BUILD_DIR
#
# Needs man (man-db) and python3.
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
$prefix/bin/drovane-restore
$prefix/share/doc/drovane/Drovane.doc
$prefix/share/doc/drovane/copyright
$prefix/share/man/man1/drovane-check.1.gz
$prefix/share/man/man1/drovane-mkboard.1.gz
$prefix/share/man/man1/drovane-restore.1.gz
$prefix/share/man/man1/drovane.1.gz"
installed=$(cd "$stage" && find . -type f | sed 's|^\.||' | LC_ALL=C sort)
[ "$installed" = "$(printf '%s\n' "$expected" | LC_ALL=C sort)" ] ||
  fail "installed files differ from the expected ones:
$installed"

bin="$stage$prefix/bin"
for program in drovane drovane-check drovane-mkboard drovane-restore; do
  [ -x "$bin/$program" ] || fail "$program is not executable"
done

# The installed programs, end to end: a sample board, packed, then checked.
"$bin/drovane" >"$work/help.txt" || fail "drovane without arguments did not exit 0"
grep -q "COMMAND SWITCHES:" "$work/help.txt" || fail "drovane shows no help screen"
"$bin/drovane-check" --version | grep -q "^drovane-check " || fail "drovane-check --version"
"$bin/drovane-restore" --version | grep -q "^drovane-restore " || fail "drovane-restore --version"
"$bin/drovane-mkboard" "$work/board" --messages 300 --seed 3 >"$work/mkboard.txt" ||
  fail "drovane-mkboard failed"
status=0
# The sample board's MsgPath is relative to its work directory, where the
# programs run.
(cd "$work/board/work" && MORVA="$work/board/sys" "$bin/drovane-check") >"$work/before.txt" || status=$?
[ "$status" -eq 1 ] || fail "the sample board should have problems before the pack (exit $status)"
(cd "$work/board/work" && MORVA="$work/board/sys" "$bin/drovane" -P -R -DEL -LOG >"$work/pack.txt") ||
  { cat "$work/pack.txt"; fail "the installed drovane did not pack the sample board"; }
(cd "$work/board/work" && MORVA="$work/board/sys" "$bin/drovane-check") >"$work/after.txt" ||
  { cat "$work/after.txt"; fail "the packed sample board is not sound"; }
# The JSON output is parsed, not matched: it must be valid JSON with a
# board that holds messages.
command -v python3 >/dev/null 2>&1 || fail "python3 is missing (Debian package python3)"
(cd "$work/board/work" && MORVA="$work/board/sys" "$bin/drovane-check" list --summary --json) >"$work/summary.json" ||
  fail "drovane-check list --summary --json failed"
python3 -c '
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
boards = doc["boards"]
assert isinstance(boards, list) and boards, "no boards"
assert doc["format"] == 1 and doc["command"] == "list", doc
assert all(isinstance(b["board"], int) and b["headers"] >= 0 for b in boards), boards
assert sum(b["headers"] for b in boards) > 0, "no messages"
' "$work/summary.json" || fail "drovane-check list --summary --json is not the JSON expected:
$(cat "$work/summary.json")"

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

# The manual the help screen names is installed under that name, and the
# manual page says where; it holds the README and every page as plain text.
doc_dir="$stage$prefix/share/doc/drovane"
named=$(grep -o '[A-Za-z]*\.doc' "$work/help.txt" | head -n 1)
[ "$named" = Drovane.doc ] || fail "the help screen names no Drovane.doc (found '$named')"
[ -s "$doc_dir/$named" ] || fail "$named, which the help screen names, is not installed in $prefix/share/doc/drovane"
MANWIDTH=80 man -l "$stage$prefix/share/man/man1/drovane.1.gz" 2>/dev/null | grep -q "/usr/share/doc/drovane/Drovane.doc" ||
  fail "the manual page of drovane does not say where Drovane.doc is"
manual="$doc_dir/Drovane.doc"
for line in "Drovane is the maintenance tool for the shared message base" "## Companion programs" \
  "drovane - pack or reindex the message base" "drovane-check - check or list the message base" \
  "drovane-mkboard - write a sample MorvaBBS board" "drovane-restore - put kept messages back into the message base" "EXIT STATUS" "/usr/share/doc/drovane/Drovane.doc"; do
  grep -qF -- "$line" "$manual" || fail "Drovane.doc lacks \"$line\""
done
[ "$(grep -c '^EXIT STATUS' "$manual")" -eq 4 ] || fail "Drovane.doc does not hold all four manual pages"
! LC_ALL=C grep -q "$(printf '[\001-\010\013-\037\177]')" "$manual" ||
  fail "Drovane.doc holds control bytes (bold or underline sequences?)"
head -n 1 "$manual" | grep -qx "Drovane [0-9.]*" || fail "Drovane.doc does not start with the name and version"

# The copyright file is the machine-readable form of LICENSE.
copyright="$doc_dir/copyright"
head -n 1 "$copyright" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "copyright is not in the machine-readable format"
grep -qx "Copyright: 2026 The Drovane developers" "$copyright" || fail "copyright names no holder"
grep -qx "License: Expat" "$copyright" || fail "copyright names no licence"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" | sed 's/^$/./; s/^/ /' >"$work/terms.txt"
sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 >"$work/copyright-terms.txt"
cmp -s "$work/terms.txt" "$work/copyright-terms.txt" || fail "the licence in copyright differs from LICENSE:
$(diff "$work/terms.txt" "$work/copyright-terms.txt")"

# The package's changelog (debian/) is of this version.
version=$("$bin/drovane" --version | sed -n 's/^drovane //p')
head -n 1 "$source_dir/debian/changelog" | grep -q "^drovane ($version-[0-9][0-9.]*) " ||
  fail "debian/changelog's first entry is not of version $version: $(head -n 1 "$source_dir/debian/changelog")"

# The portable tarball (cpack) holds the same files under one directory,
# and its programs run.
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
tarball=$(find "$work/package" -maxdepth 1 -name "drovane-$version-linux-*.tar.gz" | head -n 1)
[ -n "$tarball" ] || fail "cpack made no drovane-$version-linux-*.tar.gz: $(ls "$work/package")"
top=$(basename "$tarball" .tar.gz)
packaged=$(tar -tzf "$tarball" | grep -v '/$' | sed "s|^$top||" | LC_ALL=C sort)
[ "$packaged" = "$(printf '%s\n' "$expected" | sed "s|^$prefix||" | LC_ALL=C sort)" ] ||
  fail "the tarball holds other files than the install:
$packaged"
mkdir "$work/unpacked"
tar -xzf "$tarball" -C "$work/unpacked"
"$work/unpacked/$top/bin/drovane-check" --version | grep -q "^drovane-check $version\$" ||
  fail "the tarball's drovane-check does not run"
# Its programs are as static as the build's.
if command -v readelf >/dev/null 2>&1; then
  for program in drovane drovane-check drovane-mkboard; do
    built=$(readelf -d "$bin/$program" | grep -c NEEDED || true)
    shipped=$(readelf -d "$work/unpacked/$top/bin/$program" | grep -c NEEDED || true)
    [ "$built" = "$shipped" ] || fail "the tarball's $program needs $shipped libraries, the build's $built"
  done
fi

echo "install test: ok"
