#!/usr/bin/env bash
# Paired runs of each job against its bounds on the maximal board.
#
#   bench/pairs.sh          build (Release), measure, print the report
#
# For each job (drovane -P -R -DEL, -P -R, -P -R -W, -I) every round times
# three runs on the board at rest: the job, the copy of its files with cp and
# sync, and its floor (bench/pack_floor.cc: only what the job cannot avoid,
# writing the bytes the tool made from a copy of the same board). Odd rounds
# run job, copy, floor; even rounds floor, copy, job, so that each pair is
# run in both orders as often. The report gives per job the median of the
# per-round ratios job/copy, floor/copy and job/floor with their smallest
# and largest, and the memory the job adds to the same program's --version.
# Before that it compares the floor's ways to flush (and, for the pack in
# place, how much a safe point saves) and keeps the fastest.
#
# Before every timed run the board is restored from its pristine copy (or
# the copy's target emptied) and `sync` run, so each clock starts with every
# file flushed and every input file in the page cache. The caches are not
# dropped: the machine is shared, and a pack runs on a base the board has
# just used.
#
# Environment (all optional):
#   BUILD       build directory             (default: build-bench in the repository)
#   BENCH_WORK  where the board is made     (default: a new directory under $TMPDIR or /tmp)
#   PAIRS       rounds per job              (default 21)
#   FLUSH_RUNS  rounds of each comparison of the floor's choices (default 21)
#   FLUSH       the floor's flush, instead of the fastest measured (parallel, serial, syncfs)
#   SAVE_KIB    the in-place floor's save limit, instead of the fastest measured
#   SAFE_POINT  the in-place floor's safe points (sealed or two-flushes),
#               instead of the fastest measured
#   JOBS        the jobs, separated by commas (default "-P -R -DEL,-P -R,-P -R -W,-I")
#   USERS, SEED the board's users (default 1000) and seed (default 1)
#   REPORT      also write the report to this file
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$root/build-bench}
PAIRS=${PAIRS:-21}
FLUSH_RUNS=${FLUSH_RUNS:-21}
USERS=${USERS:-1000}
SEED=${SEED:-1}
IFS=, read -r -a MODES <<<"${JOBS:--P -R -DEL,-P -R,-P -R -W,-I}"
work_given=${BENCH_WORK:-}
WORK=${BENCH_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/drovane-pairs.XXXXXX")}
[ -n "$work_given" ] || trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK"

TIME=/usr/bin/time
[ -x "$TIME" ] || { echo "pairs: $TIME is missing (Debian package: time)" >&2; exit 1; }

log() { echo "pairs: $*" >&2; }

log "building drovane, drovane-mkboard, drovane-check and pack-floor (Release) in $BUILD"
cmake -S "$root" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" --target drovane drovane-mkboard drovane-check pack-floor >/dev/null
DROVANE=$BUILD/drovane
MKBOARD=$BUILD/drovane-mkboard
CHECK=$BUILD/drovane-check
# Linked statically, as the installed tool is, so that both start alike.
FLOOR=$BUILD/pack-floor

BASE_FILES="MSGHDR.BBS MSGTXT.BBS MSGIDX.BBS MSGTOIDX.BBS MSGINFO.BBS LASTREAD.BBS USERS.BBS"
BOARD=$WORK/board

log "making the maximal board: 32767 headers, 65535 text records, $USERS users"
rm -rf "$BOARD"
"$MKBOARD" "$BOARD" --messages 32767 --text-records 65535 --users "$USERS" --seed "$SEED" >/dev/null
cp -a "$BOARD/msg" "$BOARD/pristine"

restore_board() {
  rm -rf "$BOARD/msg"
  cp -a "$BOARD/pristine" "$BOARD/msg"
  sync
}

tag_of() { echo "$1" | tr -d ' -'; }

# prepare MODE: what the floor of MODE writes, made by the tool itself from
# a copy of the board ($WORK/packed-TAG), and the headers the pack drops
# ($WORK/dropped-TAG, from drovane-check's preview with the same switches).
prepare() {
  local mode=$1 tag out switches
  tag=$(tag_of "$mode")
  out=$WORK/packed-$tag
  rm -rf "$out"
  cp -a "$BOARD/pristine" "$out"
  # shellcheck disable=SC2086
  (cd "$BOARD/work" && MORVA="$BOARD/sys" MORVA_MSGPATH="$out" "$DROVANE" $mode >"$WORK/stdout" 2>&1) || {
    log "drovane $mode failed on the copy"
    cat "$WORK/stdout" >&2
    exit 1
  }
  [ "$mode" = "-I" ] && return
  switches=${mode#-P }
  # The kept base changes nothing the pack drops.
  switches=${switches//-BAK/}
  # shellcheck disable=SC2086
  MORVA="$BOARD/sys" "$CHECK" preview $switches --json "$BOARD/pristine" |
    grep -o '"record":[0-9]*' | cut -d: -f2 >"$WORK/dropped-$tag"
}

# timed OUTVAR CMD...: runs CMD under /usr/bin/time (for the peak resident
# memory) and the shell's microsecond clock (EPOCHREALTIME: the index
# rebuild takes a few milliseconds, too few for a clock of whole ones);
# sets OUTVAR to "wall_ms peak_kib" and fails when CMD fails. CMD's
# standard output is in $WORK/stdout.
timed() {
  local var=$1
  shift
  local status=0 start end
  start=$EPOCHREALTIME
  "$TIME" -f %M -o "$WORK/peak" "$@" >"$WORK/stdout" 2>&1 || status=$?
  end=$EPOCHREALTIME
  if [ "$status" -ne 0 ]; then
    log "failed with exit code $status: $*"
    cat "$WORK/stdout" >&2
    exit 1
  fi
  printf -v "$var" '%s %s' "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", (e - s) * 1000 }')" \
    "$(tail -n 1 "$WORK/peak")"
}

# run_job MODE: sets JOB_MS and JOB_KIB.
run_job() {
  local mode=$1 result
  restore_board
  cd "$BOARD/work"
  # shellcheck disable=SC2086
  timed result env MORVA="$BOARD/sys" "$DROVANE" $mode
  cd "$root"
  if [ "$mode" != "-I" ] && ! grep -q "Packing Complete" "$WORK/stdout"; then
    log "drovane $mode did not pack the board"
    cat "$WORK/stdout" >&2
    exit 1
  fi
  read -r JOB_MS JOB_KIB <<<"$result"
}

copy_files_for() { [ "$1" = "-I" ] && echo "MSGHDR.BBS" || echo "$BASE_FILES"; }
copy_name_for() { [ "$1" = "-I" ] && echo "cp MSGHDR.BBS + sync" || echo "cp base files + sync"; }

# run_copy MODE: cp of the files MODE reads into an empty directory, then
# sync of the copies and of the directory; sets COPY_MS.
run_copy() {
  local src=$BOARD/pristine dest=$WORK/copy result f list=()
  rm -rf "$dest"
  mkdir -p "$dest"
  sync
  for f in $(copy_files_for "$1"); do list+=("$src/$f"); done
  # shellcheck disable=SC2016
  timed result sh -c 'dest=$1; shift; cp "$@" "$dest"/ && cd "$dest" && sync -- * .' sh "$dest" "${list[@]}"
  read -r COPY_MS _ <<<"$result"
}

floor_job_for() {
  case $1 in
    "-I") echo index ;;
    "-P -R -W") echo in-place ;;
    *) echo replace ;;
  esac
}

# run_floor MODE [OPTION...]: the floor of MODE on the restored board;
# sets FLOOR_MS (the process's time less what the floor spent loading the
# bytes it writes and checking what it read) and FLOOR_NOTE.
run_floor() {
  local mode=$1 tag job result ms excluded dropped=()
  shift
  tag=$(tag_of "$mode")
  job=$(floor_job_for "$mode")
  [ "$job" = index ] || dropped=("$WORK/dropped-$tag")
  restore_board
  timed result "$FLOOR" "$job" "$BOARD/msg" "$WORK/packed-$tag" "${dropped[@]}" "$@"
  read -r ms _ <<<"$result"
  excluded=$(sed -n 's/^excluded_ms=//p' "$WORK/stdout")
  FLOOR_NOTE=$(grep -v '^excluded_ms=' "$WORK/stdout" || true)
  FLOOR_MS=$(awk -v t="$ms" -v e="$excluded" 'BEGIN { printf "%.1f", t - e }')
}

check_floor_output() {
  local tag f
  tag=$(tag_of "$1")
  for f in $BASE_FILES; do
    cmp -s "$BOARD/msg/$f" "$WORK/packed-$tag/$f" || { log "the floor of $1 left $f unlike the tool's"; exit 1; }
  done
}

median() { LC_ALL=C sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minimum() { LC_ALL=C sort -g | head -n 1; }
maximum() { LC_ALL=C sort -g | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", a / b }'; }
# spread FILE: "median (min - max)"
spread() { echo "$(median <"$1") ($(minimum <"$1") - $(maximum <"$1"))"; }

for mode in "${MODES[@]}"; do prepare "$mode"; done
report=$WORK/report.md
: >"$report"

# compare NAME MODE VARIANT...: FLUSH_RUNS rounds of the floor of MODE with
# each VARIANT (its options, in one word), in an order rotated every
# round; the table gives each variant's median time and its per-round ratio
# to the first. Sets BEST to the variant of the smallest median ratio, the
# first unless another is at least 5% faster; a variant with syncfs is
# shown but never kept: it waits for every dirty page of the file system,
# the other programs' too, so its cost is not the job's own (on a busy
# machine it has taken ten times as long as the others).
compare() {
  local name=$1 mode=$2 round k n v
  shift 2
  local variants=("$@")
  n=${#variants[@]}
  for ((k = 0; k < n; k++)); do : >"$WORK/variant-$k"; done
  for ((round = 0; round < FLUSH_RUNS; round++)); do
    for ((j = 0; j < n; j++)); do
      k=$(((j + round) % n))
      v=${variants[$k]}
      # shellcheck disable=SC2086
      run_floor "$mode" $v
      echo "$FLOOR_MS" >>"$WORK/variant-$k"
      echo "$round $k $FLOOR_MS" >>"$WORK/rounds"
    done
  done
  {
    echo
    echo "#### $name ($FLUSH_RUNS rounds, the floor of \`drovane $mode\`)"
    echo
    echo "| variant | time ms (median) | min - max | ratio to the first (median of the rounds) | min - max |"
    echo "|---|---:|---:|---:|---:|"
  } >>"$report"
  local best_ratio=""
  BEST=${variants[0]}
  for ((k = 0; k < n; k++)); do
    # The ratio of each round's time to the first variant's in that round.
    awk -v k="$k" '$2 == 0 { first[$1] = $3 } $2 == k { mine[$1] = $3 }
      END { for (r in mine) printf "%.3f\n", mine[r] / first[r] }' "$WORK/rounds" >"$WORK/variant-ratio-$k"
    local m
    m=$(median <"$WORK/variant-ratio-$k")
    echo "| \`${variants[$k]}\` | $(median <"$WORK/variant-$k") |" \
      "$(minimum <"$WORK/variant-$k") - $(maximum <"$WORK/variant-$k") |" \
      "$(spread "$WORK/variant-ratio-$k" | sed 's/ (/ | /; s/)$//') |" >>"$report"
    case ${variants[$k]} in *syncfs*) continue ;; esac
    if [ -z "$best_ratio" ] || awk -v a="$m" -v b="$best_ratio" -v k="$k" 'BEGIN { exit !(k == 0 || a < 0.95 && a < b) }'; then
      best_ratio=$m
      BEST=${variants[$k]}
    fi
  done
  : >"$WORK/rounds"
}

echo "### The floor's choices" >>"$report"
: >"$WORK/rounds"
flush_mode="${MODES[0]}"
[ "$flush_mode" != "-I" ] || flush_mode="-P -R -DEL"
if [ -n "${FLUSH:-}" ]; then
  FLUSH_OPTIONS="--flush=$FLUSH"
else
  [ -e "$WORK/packed-$(tag_of "$flush_mode")" ] || prepare "$flush_mode"
  log "the floor's flush, $FLUSH_RUNS rounds"
  compare "How the new files are flushed" "$flush_mode" \
    "--flush=parallel" "--flush=serial" "--flush=syncfs" "--flush=parallel --no-early"
  FLUSH_OPTIONS=$BEST
fi
echo >>"$report"
echo "Kept: \`$FLUSH_OPTIONS\`." >>"$report"
if [ -z "${SAVE_KIB:-}" ]; then
  SAVE_KIB=128
  for mode in "${MODES[@]}"; do
    [ "$mode" = "-P -R -W" ] || continue
    log "the in-place floor's save limit, $FLUSH_RUNS rounds"
    compare "How much a safe point of the pack in place saves" "$mode" \
      "$FLUSH_OPTIONS --save-kib=128" "$FLUSH_OPTIONS --save-kib=0" "$FLUSH_OPTIONS --save-kib=64" \
      "$FLUSH_OPTIONS --save-kib=256" "$FLUSH_OPTIONS --save-kib=1024" "$FLUSH_OPTIONS --save-kib=4096"
    SAVE_KIB=${BEST##*--save-kib=}
    echo >>"$report"
    echo "Kept: \`--save-kib=$SAVE_KIB\`." >>"$report"
  done
fi
if [ -z "${SAFE_POINT:-}" ]; then
  SAFE_POINT=sealed
  for mode in "${MODES[@]}"; do
    [ "$mode" = "-P -R -W" ] || continue
    log "the in-place floor's safe points, $FLUSH_RUNS rounds"
    compare "How a safe point of the pack in place flushes" "$mode" \
      "$FLUSH_OPTIONS --save-kib=$SAVE_KIB --safe-point=sealed" \
      "$FLUSH_OPTIONS --save-kib=$SAVE_KIB --safe-point=two-flushes"
    SAFE_POINT=${BEST##*--safe-point=}
    echo >>"$report"
    echo "Kept: \`--safe-point=$SAFE_POINT\`." >>"$report"
  done
fi
# shellcheck disable=SC2206
FLOOR_OPTIONS=($FLUSH_OPTIONS "--save-kib=$SAVE_KIB" "--safe-point=$SAFE_POINT")

# Peak resident memory of the same program doing nothing.
for _ in 1 2 3 4 5; do
  timed result "$DROVANE" --version
  read -r _ kib <<<"$result"
  echo "$kib"
done >"$WORK/version-peaks"
VERSION_KIB=$(median <"$WORK/version-peaks")

{
  echo
  echo "### Paired runs ($PAIRS rounds per job)"
  echo
  echo "| job | job ms | copy | copy ms | floor ms | job / copy | floor / copy | job / floor | floor's safe points | peak RSS KiB | above --version |"
  echo "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|"
} >>"$report"

for mode in "${MODES[@]}"; do
  log "drovane $mode: $PAIRS rounds of job, copy and floor"
  for f in jobs copies floors peaks job_copy floor_copy job_floor; do : >"$WORK/$f"; done
  run_floor "$mode" "${FLOOR_OPTIONS[@]}"
  check_floor_output "$mode"
  for ((round = 1; round <= PAIRS; round++)); do
    if ((round % 2)); then
      run_job "$mode"
      run_copy "$mode"
      run_floor "$mode" "${FLOOR_OPTIONS[@]}"
    else
      run_floor "$mode" "${FLOOR_OPTIONS[@]}"
      run_copy "$mode"
      run_job "$mode"
    fi
    echo "$JOB_MS" >>"$WORK/jobs"
    echo "$JOB_KIB" >>"$WORK/peaks"
    echo "$COPY_MS" >>"$WORK/copies"
    echo "$FLOOR_MS" >>"$WORK/floors"
    ratio "$JOB_MS" "$COPY_MS" >>"$WORK/job_copy"
    ratio "$FLOOR_MS" "$COPY_MS" >>"$WORK/floor_copy"
    ratio "$JOB_MS" "$FLOOR_MS" >>"$WORK/job_floor"
  done
  safe_points=$(echo "$FLOOR_NOTE" | sed -n 's/.*safe_points=\([0-9]*\).*/\1/p')
  peak=$(maximum <"$WORK/peaks")
  echo "| \`drovane $mode\` | $(median <"$WORK/jobs") | $(copy_name_for "$mode") | $(median <"$WORK/copies") |" \
    "$(median <"$WORK/floors") | $(spread "$WORK/job_copy") | $(spread "$WORK/floor_copy") |" \
    "$(spread "$WORK/job_floor") | ${safe_points:--} | $peak | $((peak - ${VERSION_KIB%.*})) |" >>"$report"
done

{
  echo
  echo "Peak RSS of \`drovane --version\`: $VERSION_KIB KiB (median of 5)."
  echo "Survivors: $(for mode in "${MODES[@]}"; do
    [ "$mode" = "-I" ] || printf '%s %s; ' "\`drovane $mode\`" \
      "$(($(stat -c %s "$WORK/packed-$(tag_of "$mode")/MSGHDR.BBS") / 187)) headers"
  done)of 32767."
  echo
  echo "- machine: $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), CPUs $(cat /sys/devices/system/cpu/online) of the machine;" \
    "this run on CPUs $(taskset -pc $$ 2>/dev/null | sed 's/.*: //' || echo '?')"
  echo "- file system of the board: $(df -T "$WORK" | awk 'NR == 2 { print $2 " on " $1 }'); kernel $(uname -sr)"
  echo "- commit: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')"
  echo "- load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC')"
} >>"$report"

cat "$report"
[ -z "${REPORT:-}" ] || cp "$report" "$REPORT"
