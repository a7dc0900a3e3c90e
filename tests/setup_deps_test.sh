#!/bin/sh
# The set-up step of the README's commands on a machine that lacks what
# they need: tools/setup-deps.sh, its checks pointed at a fake system (a
# directory standing for /, another for PATH) and at a fake apt-get that
# records its calls and provides what it installs, names the one apt-get
# line to run when not root and stops, calls apt-get when root, and fails
# when apt-get does; make demo and make test stop at it before they build,
# make demo asking for nothing the tests need.
#
#   tests/setup_deps_test.sh SOURCE_DIR
set -eu
src=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/drovane-setup.XXXXXX")
trap 'rm -rf "$work"' EXIT
script="$src/tools/setup-deps.sh"
sys="$work/sys"
failures=0

fail() {
  echo "setup-deps test: $*" >&2
  failures=$((failures + 1))
}

# The fake apt-get: logs "SUBCOMMAND PACKAGE..." (options left out, -y and
# the front end noted), then provides what each package provides, unless
# FAKE_APT says to fail (exit 100) or to provide nothing.
cat >"$work/apt-get" <<'EOF'
#!/bin/sh
sub= pkgs= yes=
while [ $# -gt 0 ]; do
  case $1 in
    -o) shift ;;
    -y) yes=" -y" ;;
    -*) ;;
    *) if [ -z "$sub" ]; then sub=$1; else pkgs="$pkgs $1"; fi ;;
  esac
  shift
done
echo "$sub$yes${DEBIAN_FRONTEND:+ [$DEBIAN_FRONTEND]}$pkgs" >>"$FAKE_SYS/apt.log"
[ "$sub" = install ] || exit 0
[ "${FAKE_APT:-}" != fail ] || exit 100
[ "${FAKE_APT:-}" != nothing ] || exit 0
for p in $pkgs; do
  case $p in
    cmake | g++ | python3 | clang-format | clang-tidy | git | logrotate | lintian) c=$p ;;
    systemd) c=systemd-analyze ;;
    debhelper) c=dh ;;
    dpkg-dev) c=dpkg-buildpackage ;;
    ninja-build) c=ninja ;;
    groff-base) c=groff ;;
    man-db) c=man ;;
    clang) c=clang++ ;;
    libgtest-dev) f=/usr/include/gtest/gtest.h ;;
    libclang-rt-dev) f=/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a ;;
    g++-mingw-w64-x86-64-posix) c=x86_64-w64-mingw32-g++-posix ;;
    mingw-w64-tools) c=x86_64-w64-mingw32-widl ;;
    wine) c=wine ;;
    wine64) f=/usr/lib/wine/wine64 ;;
    googletest) f=/usr/src/googletest/CMakeLists.txt ;;
    *) echo "fake apt-get: unknown package $p" >&2; exit 100 ;;
  esac
  if [ -n "${c:-}" ]; then printf '#!/bin/sh\n' >"$FAKE_SYS/bin/$c"; chmod +x "$FAKE_SYS/bin/$c"; fi
  if [ -n "${f:-}" ]; then mkdir -p "$FAKE_SYS/root${f%/*}"; : >"$FAKE_SYS/root$f"; fi
  c= f=
done
EOF
chmod +x "$work/apt-get"

# A fresh fake system holding the named things: a set (build, test, ci) or
# single commands and files.
new_system() {
  rm -rf "$sys"
  mkdir -p "$sys/root" "$sys/bin"
  : >"$sys/apt.log"
  for thing in "$@"; do
    case $thing in
      -) ;;
      build) new_system_add cmake ninja g++ groff ;;
      test) new_system_add cmake ninja g++ groff gtest man python3 systemd-analyze logrotate ;;
      ci) new_system_add cmake ninja g++ groff gtest man python3 systemd-analyze logrotate clang++ fuzzer clang-format \
        clang-tidy git ;;
      windows) new_system_add cmake ninja g++ groff x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-widl wine wine64 gtest-src ;;
      *) new_system_add "$thing" ;;
    esac
  done
}
new_system_add() {
  for thing in "$@"; do
    case $thing in
      gtest) mkdir -p "$sys/root/usr/include/gtest" && : >"$sys/root/usr/include/gtest/gtest.h" ;;
      wine64) mkdir -p "$sys/root/usr/lib/wine" && : >"$sys/root/usr/lib/wine/wine64" ;;
      gtest-src) mkdir -p "$sys/root/usr/src/googletest" && : >"$sys/root/usr/src/googletest/CMakeLists.txt" ;;
      fuzzer)
        d="$sys/root/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux"
        mkdir -p "$d" && : >"$d/libclang_rt.fuzzer-x86_64.a"
        ;;
      *) printf '#!/bin/sh\n' >"$sys/bin/$thing" && chmod +x "$sys/bin/$thing" ;;
    esac
  done
}

# Runs COMMAND... with the checks pointed at the fake system as user UID.
as_user() {
  uid=$1
  shift
  status=0
  env DROVANE_DEPS_ROOT="$sys/root" DROVANE_DEPS_PATH="$sys/bin" DROVANE_DEPS_UID="$uid" \
    DROVANE_APT_GET="$work/apt-get" FAKE_SYS="$sys" "$@" </dev/null >"$work/out" 2>"$work/err" || status=$?
}

build_pkgs="cmake ninja-build g++ groff-base"
test_pkgs="$build_pkgs libgtest-dev man-db python3 systemd logrotate"
ci_pkgs="$test_pkgs clang libclang-rt-dev clang-format clang-tidy git"
windows_pkgs="$build_pkgs g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 googletest"
deb_pkgs="$build_pkgs debhelper dpkg-dev lintian"

# name | mode | uid | already there | fake apt-get | exit | for a user: the
# last line of standard error; for root: the apt-get calls, ";" between
while IFS='|' read -r name mode uid there apt code expect; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086
  new_system $there
  FAKE_APT=$apt as_user "$uid" sh "$script" "$mode"
  got_calls=$(paste -sd';' "$sys/apt.log")
  [ "$status" -eq "$code" ] || fail "$name: exit $status, not $code: $(cat "$work/err")"
  if [ "$uid" -ne 0 ]; then
    last=$(tail -n 1 "$work/err")
    [ "$last" = "$expect" ] || fail "$name: the last line is '$last', not '$expect'"
    [ -z "$got_calls" ] || fail "$name: apt-get was run without root: $got_calls"
    [ "$code" -ne 0 ] || [ ! -s "$work/err" ] || fail "$name: a complete machine got messages: $(cat "$work/err")"
  else
    [ "$got_calls" = "$expect" ] || fail "$name: apt-get calls '$got_calls', not '$expect'"
  fi
  # After a successful run everything the mode needs is there.
  if [ "$code" -eq 0 ]; then
    as_user 1000 sh "$script" "$mode"
    [ "$status" -eq 0 ] || fail "$name: still missing afterwards: $(cat "$work/err")"
  fi
done <<EOF
empty machine, demo set-up|build|1000|-|ok|1|apt-get install $build_pkgs
empty machine, test set-up|test|1000|-|ok|1|apt-get install $test_pkgs
empty machine, CI set-up|ci|1000|-|ok|1|apt-get install $ci_pkgs
empty machine, Windows set-up|windows|1000|-|ok|1|apt-get install $windows_pkgs
empty machine, package set-up|deb|1000|-|ok|1|apt-get install $deb_pkgs
build tools there, package set-up as root|deb|0|build|ok|0|update [noninteractive];install -y [noninteractive] debhelper dpkg-dev lintian
build tools there, Windows set-up|windows|1000|build|ok|1|apt-get install g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 googletest
only wine64 missing|windows|1000|build x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-widl wine gtest-src|ok|1|apt-get install wine64
everything there, Windows set-up|windows|1000|windows|ok|0|
build tools there, Windows set-up as root|windows|0|build|ok|0|update [noninteractive];install -y [noninteractive] g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 googletest
build tools there, test set-up|test|1000|build|ok|1|apt-get install libgtest-dev man-db python3 systemd logrotate
only GoogleTest missing|test|1000|build man python3 systemd-analyze logrotate|ok|1|apt-get install libgtest-dev
only the fuzzer runtime missing|ci|1000|test clang++ clang-format clang-tidy git|ok|1|apt-get install libclang-rt-dev
everything there, test set-up|test|1000|test|ok|0|
everything there, CI set-up as root|ci|0|ci|ok|0|
empty machine, demo set-up as root|build|0|-|ok|0|update [noninteractive];install -y [noninteractive] $build_pkgs
empty machine, CI set-up as root|ci|0|-|ok|0|update [noninteractive];install -y [noninteractive] $ci_pkgs
only GoogleTest missing, as root|test|0|build man python3 systemd-analyze logrotate|ok|0|update [noninteractive];install -y [noninteractive] libgtest-dev
apt-get fails, as root|build|0|-|fail|1|update [noninteractive];install -y [noninteractive] $build_pkgs
apt-get installs nothing, as root|build|0|-|nothing|1|update [noninteractive];install -y [noninteractive] $build_pkgs
EOF

# A mistaken mode is a usage error.
for args in "" "demo" "build test"; do
  new_system -
  # shellcheck disable=SC2086
  as_user 1000 sh "$script" $args
  [ "$status" -eq 64 ] || fail "setup-deps.sh '$args': exit $status, not 64"
done

# make demo, make test and make windows stop at the set-up step, before
# anything is configured, with the line to run; the demo's asks for nothing
# the tests need. As root the same step installs through apt-get.
for target in demo test windows; do
  new_system -
  as_user 1000 make -s -C "$src" "$target" BUILD="$work/build" DEMO_BUILD="$work/build-demo" \
    WINDOWS_BUILD="$work/build-windows"
  want="apt-get install $build_pkgs"
  [ "$target" = test ] && want="apt-get install $test_pkgs"
  [ "$target" = windows ] && want="apt-get install $windows_pkgs"
  [ "$status" -ne 0 ] || fail "make $target went on without what it needs"
  grep -qxF "$want" "$work/err" || fail "make $target does not name '$want': $(cat "$work/err")"
  [ ! -e "$work/build" ] && [ ! -e "$work/build-demo" ] && [ ! -e "$work/build-windows" ] ||
    fail "make $target configured a build before its set-up"
done
new_system -
as_user 0 make -s -C "$src" deps-build
[ "$status" -eq 0 ] || fail "make deps-build as root: exit $status: $(cat "$work/err")"
grep -qxF "install -y [noninteractive] $build_pkgs" "$sys/apt.log" || fail "make deps-build as root did not install"
# The demo's own configuration leaves the tests out.
make -n -C "$src" demo DEMO_BUILD="$work/build-demo" >"$work/demo-plan" 2>&1 || fail "make -n demo failed"
grep -q "setup-deps.sh build" "$work/demo-plan" || fail "make demo does not run the build set-up"
! grep -q "setup-deps.sh test" "$work/demo-plan" || fail "make demo runs the test set-up"
grep -q "cmake .*-DBUILD_TESTING=OFF" "$work/demo-plan" || fail "make demo configures the tests:
$(cat "$work/demo-plan")"

[ "$failures" -eq 0 ] || exit 1
echo "setup-deps test: ok"
