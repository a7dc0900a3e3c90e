#!/bin/sh
# Builds the Debian source and binary packages from debian/ with
# dpkg-buildpackage, in a clean copy of the source tree made outside it
# (the repository's files as they are in the work tree, no build
# directory), then checks them: lintian --pedantic -I reports nothing but
# what debian/*lintian-overrides answer, and when run as root the .deb is
# installed with dpkg into a root of its own, runs, and is removed leaving
# nothing behind. No network is used. make deb runs it.
#
#   packaging/make-deb.sh OUT_DIR [JOBS]
#
# OUT_DIR receives the .dsc, the tarballs, the .deb files, the .buildinfo,
# the .changes and build.log.
set -eu
[ $# -ge 1 ] || {
  echo "usage: packaging/make-deb.sh OUT_DIR [JOBS]" >&2
  exit 64
}
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
jobs=${2:-2}
work=$(mktemp -d "${TMPDIR:-/tmp}/drovane-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "make-deb: $*" >&2
  exit 1
}

version=$(sed -n '1s/^drovane (\([^)]*\)).*/\1/p' "$src/debian/changelog")
upstream=${version%-*}
project=$(sed -n 's/.*kVersion\[\] = "\([0-9.]*\)".*/\1/p' "$src/src/run/version.h")
[ -n "$version" ] && [ "$upstream" = "$project" ] ||
  fail "debian/changelog is at $version, the program at $project: add a changelog entry (dch -v $project-1)"

# The clean tree, drovane-VERSION/, and the upstream tarball made from it
# without debian/.
tree="$work/drovane-$upstream"
mkdir "$tree"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Tracked and new files; a tracked file deleted in the work tree is left out.
  (cd "$src" && git ls-files -z --cached --others --exclude-standard |
    tar --null --verbatim-files-from -T - --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$tree"
else
  (cd "$src" && tar --exclude='./build*' --exclude=./demo --exclude=./deb -cf - .) | tar -xf - -C "$tree"
fi
[ -x "$tree/debian/rules" ] || fail "the copy of the source tree has no debian/rules"
tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner --exclude="drovane-$upstream/debian" \
  -cJf "$work/drovane_$upstream.orig.tar.xz" "drovane-$upstream"

echo "make-deb: building drovane $version in $tree"
status=0
(cd "$tree" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc) >"$out/build.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 40 "$out/build.log" >&2
  fail "dpkg-buildpackage failed (exit $status); the whole log: $out/build.log"
fi
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
changes="drovane_${version}_$arch.changes"
deb="drovane_${version}_$arch.deb"
for file in $(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* [^ ]* [^ ]* //p' "$work/$changes") "$changes"; do
  cp "$work/$file" "$out/"
done
[ -f "$out/$deb" ] || fail "no $deb was made"

# The programs are linked against the shared libraries, hardened as
# dpkg-buildflags asks (bindnow included).
dpkg-deb -x "$out/$deb" "$work/contents"
for program in drovane drovane-check drovane-mkboard drovane-restore; do
  readelf -d "$work/contents/usr/bin/$program" | grep -q "NEEDED.*libc\.so" || fail "$program is not linked dynamically"
  readelf -d "$work/contents/usr/bin/$program" | grep -q "BIND_NOW" || fail "$program is not linked with -z now"
done
"$work/contents/usr/bin/drovane-check" --version | grep -qx "drovane-check $upstream" ||
  fail "the packaged drovane-check does not run"

# lintian: every tag it has, info and pedantic ones included, is either
# answered in the package or overridden in debian/ with its reason.
command -v lintian >/dev/null 2>&1 || fail "lintian is missing (apt-get install lintian)"
status=0
lintian --pedantic -I --fail-on error,warning,info,pedantic "$out/$changes" >"$out/lintian.txt" 2>"$work/lintian.err" ||
  status=$?
echo "make-deb: lintian --pedantic -I $changes:"
sed 's/^/  /' "$out/lintian.txt"
[ "$status" -eq 0 ] || fail "lintian has something to say (exit $status): $(cat "$work/lintian.err")"
[ ! -s "$out/lintian.txt" ] || fail "lintian has something to say"
echo "  (nothing)"

# dpkg -i then dpkg -r, in a root of its own (dpkg --root) whose database
# starts as this system's, so that the dependencies are checked against
# what is installed here: the package's files land, and removing it leaves
# the tree and the database as they were.
if [ "$(id -u)" -eq 0 ]; then
  root="$work/dpkg-root"
  admin="$root/var/lib/dpkg"
  mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
  cp /var/lib/dpkg/status "$work/status"
  cp "$work/status" "$admin/status"
  : >"$admin/available"
  tree() { (cd "$root" && find . -path ./var/lib/dpkg -prune -o -print | LC_ALL=C sort); }
  before=$(tree)
  dpkg --root="$root" --log=/dev/null -i \
    "$out/$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
  want=$(dpkg-deb --fsys-tarfile "$out/$deb" | tar -t | grep -v '/$' | sed 's|^\.||' | LC_ALL=C sort)
  installed=$(cd "$root" && find . -path ./var/lib -prune -o -type f -print | sed 's|^\.||' | LC_ALL=C sort)
  [ "$installed" = "$want" ] || fail "dpkg -i installed other files than the package's:
$installed"
  "$root/usr/bin/drovane-check" --version | grep -q "^drovane-check " || fail "the installed drovane-check does not run"
  dpkg --root="$root" --log=/dev/null -P drovane >>"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg -P failed"; }
  after=$(tree)
  [ "$before" = "$after" ] || fail "dpkg -P left files behind:
$(printf '%s\n' "$after" | grep -vxF -- "$before")"
  ! grep -qx "Package: drovane" "$admin/status" || fail "dpkg -P left drovane in the package database"
  echo "make-deb: dpkg -i and dpkg -P in a private root: installed, run, removed, nothing left behind"
else
  echo "make-deb: SKIPPED dpkg -i and -P: not root"
fi
echo "make-deb: the packages are in $out:"
ls "$out" | sed 's/^/  /'
