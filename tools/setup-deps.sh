#!/bin/sh
# The Debian packages that the README's commands need, checked and, when
# one is missing, installed: with apt-get when run as root, otherwise the
# script stops at once with the one apt-get line to run.
#
#   tools/setup-deps.sh build|test|ci|windows|deb
#
#   build  what the programs, their manual pages and Drovane.doc need
#          (make demo): cmake, ninja-build, g++, groff-base
#   test   build, and what the tests need (make test, make asan):
#          libgtest-dev, man-db (the install test renders the manual
#          pages), python3 (it parses JSON), systemd (systemd-analyze
#          verifies the units) and logrotate (the units test rotates a log)
#   ci     test, and what .ci/run adds: clang (with its sanitizer and
#          fuzzer runtimes, libclang-rt-dev), clang-format, clang-tidy, git
#   windows  build, and what the Windows programs need (make windows, make
#          test-windows): the MinGW-w64 cross compiler with the posix
#          thread model, mingw-w64-tools, wine and wine64 to run them, and
#          googletest (its sources, cross-built for the unit tests)
#   deb    build, and what make deb needs: debhelper, dpkg-dev, lintian
#
# Exit status: 0 when everything is there (perhaps just installed); 1 when
# something is missing and this is not root (the line to run is the last
# line on standard error), or when apt-get failed or did not provide it;
# 64 for a bad command line.
#
# Each need is checked where the build looks for it: a command on PATH, or
# a file. For the test of this script the checks can be pointed elsewhere:
#   DROVANE_DEPS_ROOT  a directory standing for / in the file checks
#   DROVANE_DEPS_PATH  the PATH searched for the commands (default $PATH)
#   DROVANE_DEPS_UID   the user id taken for this process's (default id -u)
#   DROVANE_APT_GET    the apt-get program run as root (default apt-get)
set -eu

me=setup-deps
usage() {
  echo "usage: tools/setup-deps.sh build|test|ci|windows|deb" >&2
  exit 64
}
[ $# -eq 1 ] || usage
mode=$1
case $mode in build | test | ci | windows | deb) ;; *) usage ;; esac

root=${DROVANE_DEPS_ROOT:-}
search_path=${DROVANE_DEPS_PATH-$PATH}
uid=${DROVANE_DEPS_UID:-$(id -u)}
apt_get=${DROVANE_APT_GET:-apt-get}

# One need a line: how it is checked (cmd NAME, or file GLOB under the
# root), then the Debian package that provides it.
needs() {
  echo "cmd cmake cmake"
  echo "cmd ninja ninja-build"
  echo "cmd g++ g++"
  echo "cmd groff groff-base"
  [ "$mode" = build ] && return
  if [ "$mode" = windows ]; then
    echo "cmd x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix"
    echo "cmd x86_64-w64-mingw32-widl mingw-w64-tools"
    echo "cmd wine wine"
    echo "file /usr/lib/wine/wine64 wine64"
    echo "file /usr/src/googletest/CMakeLists.txt googletest"
    return
  fi
  if [ "$mode" = deb ]; then
    echo "cmd dh debhelper"
    echo "cmd dpkg-buildpackage dpkg-dev"
    echo "cmd lintian lintian"
    return
  fi
  echo "file /usr/include/gtest/gtest.h libgtest-dev"
  echo "cmd man man-db"
  echo "cmd python3 python3"
  echo "cmd systemd-analyze systemd"
  echo "cmd logrotate logrotate"
  [ "$mode" = test ] && return
  echo "cmd clang++ clang"
  echo "file /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a libclang-rt-dev"
  echo "cmd clang-format clang-format"
  echo "cmd clang-tidy clang-tidy"
  echo "cmd git git"
}

present() {
  kind=$1
  what=$2
  if [ "$kind" = cmd ]; then
    PATH=$search_path command -v "$what" >/dev/null 2>&1
  else
    # The glob is expanded here on purpose: a versioned directory matches.
    # shellcheck disable=SC2086
    for candidate in $root$what; do
      [ -e "$candidate" ] && return 0
    done
    return 1
  fi
}

# The packages of the needs that are missing, each once, in order; and
# what is missing, for people.
missing_packages() {
  needs | while read -r kind what package; do
    present "$kind" "$what" || echo "$package $what"
  done | awk '!seen[$1]++ { printf "%s%s", sep, $1; sep = " " } END { print "" }'
}
missing_names() {
  needs | while read -r kind what package; do
    present "$kind" "$what" || echo "$(basename "$what") ($package)"
  done | paste -sd, - | sed 's/,/, /g'
}

packages=$(missing_packages)
[ -n "$packages" ] || exit 0

if [ "$uid" -ne 0 ]; then
  echo "$me: '$mode' needs what this machine lacks: $(missing_names)" >&2
  echo "$me: install it as root, then run the command again:" >&2
  echo "apt-get install $packages" >&2
  exit 1
fi

echo "$me: installing what '$mode' needs: $packages"
# Lists that cannot be refreshed (no network) may still hold the packages.
DEBIAN_FRONTEND=noninteractive "$apt_get" -q -o DPkg::Lock::Timeout=300 update ||
  echo "$me: apt-get update failed; trying the package lists at hand" >&2
# shellcheck disable=SC2086
if ! DEBIAN_FRONTEND=noninteractive "$apt_get" -q -y -o DPkg::Lock::Timeout=300 install $packages; then
  echo "$me: apt-get could not install: $packages" >&2
  exit 1
fi
still=$(missing_packages)
if [ -n "$still" ]; then
  echo "$me: still missing after apt-get install: $(missing_names)" >&2
  exit 1
fi
