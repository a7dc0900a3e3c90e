#!/bin/sh
# Installs the build into a staging directory and runs what was installed:
# the files land where they should (and nothing else does), the installed
# programs pack and check a sample board, the manual pages render without
# a warning, the manual Drovane.doc holds the README and every page, and
# CPack makes a Debian package holding the same files and the package's
# own; lintian finds no error and no warning in it, and installing it with
# dpkg and removing it again leaves nothing behind.
#
#   tests/install_test/run.sh BUILD_DIR
#
# Needs man (man-db) and python3; lintian is installed with apt-get when it
# is missing and the test runs as root, else its step is skipped with a
# message, as is the dpkg step when not root.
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
# The Debian package holds these too.
debian_only="/usr/share/doc/drovane/changelog.Debian.gz
/usr/share/lintian/overrides/drovane"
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

# The Debian package, when the Debian tools are at hand.
if command -v dpkg-deb >/dev/null 2>&1; then
  (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
  deb=$(find "$work/package" -maxdepth 1 -name 'drovane_*.deb' | head -n 1)
  [ -n "$deb" ] || fail "cpack made no drovane_*.deb"
  [ "$(dpkg-deb --field "$deb" Package)" = drovane ] || fail "the package is not named drovane"
  packaged=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\.||' | LC_ALL=C sort)
  want=$(printf '%s\n%s\n' "$expected" "$debian_only" | sed "s|^$prefix|/usr|" | LC_ALL=C sort)
  [ "$packaged" = "$want" ] || fail "the package holds other files than expected:
$packaged"
  maintainer=$(dpkg-deb --field "$deb" Maintainer)
  [ "$maintainer" = "Drovane developers <maintainers@drovane.org>" ] || fail "the maintainer is '$maintainer'"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/drovane/changelog.Debian.gz | gzip -dc |
    head -n 1 | grep -q "^drovane ($(dpkg-deb --field "$deb" Version)) " ||
    fail "the changelog's first entry is not the package's version"

  # lintian, Debian's own checker: no error and no warning.
  if ! command -v lintian >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
    echo "install test: installing lintian with apt-get"
    apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=300 "$@"; }
    { apt_get install lintian || { apt_get update && apt_get install lintian; }; } >"$work/apt.log" 2>&1 ||
      { cat "$work/apt.log"; fail "apt-get install lintian failed"; }
  fi
  if command -v lintian >/dev/null 2>&1; then
    status=0
    lintian --fail-on error,warning "$deb" >"$work/lintian.txt" 2>"$work/lintian.err" || status=$?
    echo "install test: lintian $(basename "$deb"):"
    sed 's/^/  /' "$work/lintian.txt"
    [ "$status" -eq 0 ] || fail "lintian failed (exit $status): $(cat "$work/lintian.err")"
    ! grep -q '^[EW]: ' "$work/lintian.txt" || fail "lintian reports errors or warnings"
    echo "  (no error, no warning)"
  else
    echo "install test: SKIPPED lintian: it is missing and this is not root (apt-get install lintian)"
  fi

  # dpkg -i then dpkg -r, in a root of its own (dpkg --root) whose
  # database starts as this system's, so that the dependencies are checked
  # against what is installed here: the package's files land, and removing
  # it leaves the tree and the database as they were.
  if [ "$(id -u)" -eq 0 ]; then
    root="$work/dpkg-root"
    admin="$root/var/lib/dpkg"
    mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
    cp /var/lib/dpkg/status "$work/status"
    cp "$work/status" "$admin/status"
    : >"$admin/available"
    tree() { (cd "$root" && find . -path ./var/lib/dpkg -prune -o -print | LC_ALL=C sort); }
    before=$(tree)
    dpkg --root="$root" --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1 ||
      { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
    installed=$(cd "$root" && find . -path ./var -prune -o -type f -print | sed 's|^\.||' | LC_ALL=C sort)
    [ "$installed" = "$want" ] || fail "dpkg -i installed other files than the package's:
$installed"
    "$root/usr/bin/drovane-check" --version | grep -q "^drovane-check " || fail "the installed drovane-check does not run"
    dpkg --root="$root" --log=/dev/null -r drovane >>"$work/dpkg.log" 2>&1 ||
      { cat "$work/dpkg.log"; fail "dpkg -r failed"; }
    after=$(tree)
    [ "$before" = "$after" ] || fail "dpkg -r left files behind:
$(printf '%s\n' "$after" | grep -vxF -- "$before")"
    ! grep -qx "Package: drovane" "$admin/status" || fail "dpkg -r left drovane in the package database"
    ! ls "$admin/info" | grep -q '^drovane\.' || fail "dpkg -r left drovane's files in $admin/info"
    cmp -s "$work/status" "$admin/status" || fail "dpkg -r left the package database changed"
    echo "install test: dpkg -i and dpkg -r: the files installed and removed, nothing left behind"
  else
    echo "install test: SKIPPED dpkg -i and -r: not root"
  fi
fi
echo "install test: ok"
