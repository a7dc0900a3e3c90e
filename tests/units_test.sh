#!/bin/sh
# The nightly pack the package ships: systemd-analyze verify passes
# drovane@.service and drovane@.timer for a board without a word; the
# service's command line, run with the environment the unit gives it (its
# default MORVA_LOG, then a board's NAME.env), packs a sample board from
# the board's own directory and logs where the unit says; the logrotate rule
# rotates that log, and the next pack starts a new one.
#
#   tests/units_test.sh SOURCE_DIR BUILD_DIR
#
# Exits 77 (skipped, with the reason as its last line) when systemd-analyze
# is missing (Debian package systemd); the logrotate step is skipped alone
# when logrotate is.
set -eu
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/drovane-units.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "units test: $*" >&2
  exit 1
}
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "units test: SKIPPED: systemd-analyze is missing (apt-get install systemd)"
  exit 77
fi

# The units as installed, but for the program's path, which verify checks.
units="$work/units"
mkdir -p "$units" "$work/man/man1"
sed "s|/usr/bin/drovane|$build/drovane|" "$src/debian/drovane@.service" >"$units/drovane@.service"
cp "$src/debian/drovane@.timer" "$units/"
# Documentation= names the manual page, which verify looks up.
cp "$src/man/drovane.1" "$work/man/man1/"
status=0
MANPATH="$work/man" systemd-analyze verify "$units/drovane@board1.service" "$units/drovane@board1.timer" \
  >"$work/verify.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "systemd-analyze verify failed (exit $status):
$(cat "$work/verify.txt")"
[ ! -s "$work/verify.txt" ] || fail "systemd-analyze verify has something to say:
$(cat "$work/verify.txt")"
grep -qx "WantedBy=timers.target" "$units/drovane@.timer" || fail "the timer is not wanted by timers.target"
grep -q "^\[Install\]" "$units/drovane@.service" && fail "the service can be enabled on its own"

# setting UNIT KEY: the unit's value for KEY, the board board1 and the log
# root under $work/log put in for %i and %L.
setting() {
  sed -n "s/^$2=//p" "$units/$1" | sed "s|%i|board1|g; s|%L|$work/log|g"
}
# systemd's $$ is the shell's $.
exec_start=$(setting drovane@.service ExecStart | sed 's/\$\$/$/g')
case $exec_start in
  *"$build/drovane -P -DEL -LOG"*) ;;
  *) fail "ExecStart is '$exec_start'" ;;
esac
default_env=$(setting drovane@.service Environment)
env_file=$(setting drovane@.service EnvironmentFile)
[ "$env_file" = /etc/drovane/board1.env ] || fail "EnvironmentFile is '$env_file'"
logs=$(setting drovane@.service LogsDirectory)
workdir=$work/log/$logs

# A board, its NAME.env holding MORVA only, and the directory systemd
# makes; the service starts in / (no WorkingDirectory).
"$build/drovane-mkboard" "$work/board" --messages 200 --seed 4 >/dev/null || fail "drovane-mkboard failed"
printf 'MORVA=%s\n' "$work/board/sys" >"$work/board1.env"
mkdir -p "$workdir"
pack() {
  # EnvironmentFile's settings override Environment's.
  # shellcheck disable=SC2086
  (cd / && eval "env -i PATH=\"\$PATH\" $default_env $(cat "$work/board1.env") $exec_start") >"$work/pack.txt" 2>&1 ||
    fail "the service's command failed: $(cat "$work/pack.txt")"
  grep -q "Packing Complete" "$work/pack.txt" || fail "the service's command did not pack: $(cat "$work/pack.txt")"
}
pack
log="$workdir/drovane.log"
[ -s "$log" ] || fail "no log at $log: $(ls -la "$workdir")"
[ "$(ls "$workdir")" = drovane.log ] || fail "the run left more than its log in $workdir: $(ls "$workdir")"

# The logrotate rule, pointed at the test's log root.
if ! command -v logrotate >/dev/null 2>&1; then
  echo "units test: SKIPPED logrotate step: logrotate is missing (apt-get install logrotate)"
else
  sed "s|/var/log/drovane|$work/log/drovane|g" "$src/debian/drovane.logrotate" >"$work/logrotate.conf"
  logrotate --state "$work/logrotate.state" --force "$work/logrotate.conf" >"$work/rotate.txt" 2>&1 ||
    fail "logrotate failed: $(cat "$work/rotate.txt")"
  [ -s "$workdir/drovane.log.1" ] || fail "logrotate did not rotate the log: $(ls "$workdir")"
  [ ! -e "$log" ] || fail "logrotate made a new log; the pack is to make its own"
  "$build/drovane-mkboard" "$work/board" --messages 200 --seed 5 --force >/dev/null || fail "drovane-mkboard failed"
  pack
  [ -s "$log" ] || fail "the pack after the rotation made no new log"
fi
echo "units test: ok"
