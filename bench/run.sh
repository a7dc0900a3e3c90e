#!/usr/bin/env bash
# Benchmarks of drovane on sample boards made by drovane-mkboard.
#
#   bench/run.sh            build (Release), measure, print the report
#
# For each job on the maximal board (32767 headers, 65535 text records)
# every run times the whole process and takes its peak resident memory
# (reported, and judged, as what it adds to the program's --version run), and
# times in the same run the lower bound: cp of the same files into an empty
# directory, then sync of them. The figures are medians over the runs;
# the ratio is the median of the per-run ratios. Then the same jobs on
# boards of 1,000 to 32,767 headers show how the time grows. The jobs set
# beside the least they can cost, in paired runs: bench/pairs.sh.
#
# Environment (all optional):
#   BUILD       build directory            (default: build-bench in the repository)
#   BENCH_WORK  where the boards are made  (default: a new directory under $TMPDIR or /tmp)
#   RUNS        runs per job on the maximal board (default 31)
#   SCALE_RUNS  runs per job and size for the growth table (default 5)
#   SIZES       header counts for the growth table (default "1000 2000 4000 8000 16000 32767")
#   USERS       users of every board (default 1000)
#   SEED        board seed (default 1)
#   REPORT      also write the report to this file
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$root/build-bench}
RUNS=${RUNS:-31}
SCALE_RUNS=${SCALE_RUNS:-5}
SIZES=${SIZES:-"1000 2000 4000 8000 16000 32767"}
USERS=${USERS:-1000}
SEED=${SEED:-1}
work_given=${BENCH_WORK:-}
WORK=${BENCH_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/drovane-bench.XXXXXX")}
[ -n "$work_given" ] || trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK"

TIME=/usr/bin/time
[ -x "$TIME" ] || { echo "bench: $TIME is missing (Debian package: time)" >&2; exit 1; }

log() { echo "bench: $*" >&2; }

log "building drovane and drovane-mkboard (Release) in $BUILD"
cmake -S "$root" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" --target drovane drovane-mkboard >/dev/null
DROVANE=$BUILD/drovane
MKBOARD=$BUILD/drovane-mkboard

BASE_FILES="MSGHDR.BBS MSGTXT.BBS MSGIDX.BBS MSGTOIDX.BBS MSGINFO.BBS LASTREAD.BBS USERS.BBS"

# board N: a sample board of N headers under $WORK/board-N, with a pristine
# copy of its message base to restore before every run.
make_board() {
  local n=$1 text=$(( $1 * 2 ))
  [ "$text" -le 65535 ] || text=65535
  local dir=$WORK/board-$n
  if [ ! -d "$dir/pristine" ]; then
    log "making a board of $n headers, $text text records, $USERS users"
    "$MKBOARD" "$dir" --messages "$n" --text-records "$text" --users "$USERS" --seed "$SEED" >/dev/null
    cp -a "$dir/msg" "$dir/pristine"
  fi
}

restore_board() {
  local dir=$WORK/board-$1
  rm -rf "$dir/msg"
  cp -a "$dir/pristine" "$dir/msg"
  sync
}

# timed OUTVAR CMD...: runs CMD under /usr/bin/time (for the peak resident
# memory) and the shell's clock; sets OUTVAR to "wall_ms cpu_ms peak_kib",
# cpu being user + system time, and fails when CMD fails.
timed() {
  local var=$1
  shift
  local status=0 real user sys TIMEFORMAT='%3R %3U %3S'
  { time "$TIME" -f %M -o "$WORK/peak" "$@" >"$WORK/stdout" 2>&1; } 2>"$WORK/clock" || status=$?
  if [ "$status" -ne 0 ]; then
    log "failed with exit code $status: $*"
    cat "$WORK/stdout" >&2
    exit 1
  fi
  read -r real user sys <"$WORK/clock"
  printf -v "$var" '%s %s %s' "$(awk -v r="$real" 'BEGIN { printf "%.1f", r * 1000 }')" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", (u + s) * 1000 }')" "$(tail -n 1 "$WORK/peak")"
}

# run_job N MODE: one run of drovane MODE on a restored board N; sets
# JOB_MS, JOB_CPU and JOB_KIB.
run_job() {
  local n=$1 mode=$2 dir=$WORK/board-$1 result
  restore_board "$n"
  cd "$dir/work"
  # shellcheck disable=SC2086
  timed result env MORVA="$dir/sys" "$DROVANE" $mode
  cd "$root"
  if [ "$mode" != "-I" ] && ! grep -q "Packing Complete" "$WORK/stdout"; then
    log "drovane $mode did not pack the board of $n headers"
    cat "$WORK/stdout" >&2
    exit 1
  fi
  read -r JOB_MS JOB_CPU JOB_KIB <<<"$result"
}

# run_copy N FILES: cp of FILES of board N into an empty directory, then
# sync of the copies and of the directory; sets COPY_MS and COPY_CPU.
run_copy() {
  local n=$1 files=$2 src=$WORK/board-$1/pristine dest=$WORK/copy result f
  local list=()
  rm -rf "$dest"
  mkdir -p "$dest"
  sync
  for f in $files; do list+=("$src/$f"); done
  # shellcheck disable=SC2016
  timed result sh -c 'dest=$1; shift; cp "$@" "$dest"/ && cd "$dest" && sync -- * .' sh "$dest" "${list[@]}"
  read -r COPY_MS COPY_CPU _ <<<"$result"
}

median() { LC_ALL=C sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { LC_ALL=C sort -g | tail -n 1; }

copy_files_for() { [ "$1" = "-I" ] && echo "MSGHDR.BBS" || echo "$BASE_FILES"; }
copy_name_for() { [ "$1" = "-I" ] && echo "cp MSGHDR.BBS + sync" || echo "cp base files + sync"; }
target_for() {
  case $1 in
    "-P -R -DEL") echo 1.10 ;;
    "-P -R") echo 1.20 ;;
    "-P -R -W") echo 1.50 ;;
    "-I") echo 1.0 ;;
  esac
}

# The memory every job may add to the same program's --version run, in
# KiB: what the job itself takes, whether the program maps the C and C++
# runtimes as shared libraries (a distribution's build) or holds them
# (the static build), which moves the peak of both runs alike.
ADDED_LIMIT_KIB=3072

MODES=("-P -R -DEL" "-P -R" "-P -R -W" "-I")
MAX=32767
make_board "$MAX"

# Peak resident memory of the same program doing nothing (median of 5).
for _ in 1 2 3 4 5; do
  timed result "$DROVANE" --version
  echo "${result##* }"
done >"$WORK/version-peaks"
VERSION_KIB=$(median <"$WORK/version-peaks")
VERSION_KIB=${VERSION_KIB%.*}

report=$WORK/report.md
{
  echo "### Maximal board: $MAX headers, 65535 text records, $USERS users ($RUNS runs, medians)"
  echo
  echo "Time is the whole process (wall clock); CPU is its user + system time. Peak RSS of"
  echo "\`drovane --version\` in the same run: $VERSION_KIB KiB (median of 5); \"added\" is the job's"
  echo "largest peak less that."
  echo
  echo "| job | time ms | CPU ms | peak RSS KiB | added KiB | lower bound | bound ms | bound CPU ms | ratio | ratio min - max | target | added <= 3 MiB |"
  echo "|---|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|---|"
} >"$report"

for mode in "${MODES[@]}"; do
  log "maximal board: drovane $mode against $(copy_name_for "$mode"), $RUNS runs"
  for f in times cpus peaks copies copy_cpus ratios; do : >"$WORK/$f"; done
  for _ in $(seq "$RUNS"); do
    run_job "$MAX" "$mode"
    run_copy "$MAX" "$(copy_files_for "$mode")"
    echo "$JOB_MS" >>"$WORK/times"
    echo "$JOB_CPU" >>"$WORK/cpus"
    echo "$JOB_KIB" >>"$WORK/peaks"
    echo "$COPY_MS" >>"$WORK/copies"
    echo "$COPY_CPU" >>"$WORK/copy_cpus"
    awk -v a="$JOB_MS" -v b="$COPY_MS" 'BEGIN { printf "%.3f\n", a / b }' >>"$WORK/ratios"
  done
  r=$(median <"$WORK/ratios")
  peak=$(maximum <"$WORK/peaks")
  target=$(target_for "$mode")
  verdict=$(awk -v r="$r" -v t="$target" 'BEGIN { print (r <= t) ? "met" : "NOT met" }')
  added=$((peak - VERSION_KIB))
  mem=$(awk -v a="$added" -v l="$ADDED_LIMIT_KIB" 'BEGIN { print (a <= l) ? "yes" : "NO" }')
  spread="$(LC_ALL=C sort -g "$WORK/ratios" | head -n 1) - $(maximum <"$WORK/ratios")"
  echo "| \`drovane $mode\` | $(median <"$WORK/times") | $(median <"$WORK/cpus") | $peak | $added | $(copy_name_for "$mode") |" \
    "$(median <"$WORK/copies") | $(median <"$WORK/copy_cpus") | $r | $spread | <= $target ($verdict) | $mem |" >>"$report"
done

{
  echo
  echo "### Growth with the number of headers ($SCALE_RUNS runs per point, medians)"
  echo
  echo "Boards of n headers and 2n text records (65535 for the largest); each cell is time ms / CPU ms."
  echo
  printf "| headers |"
  for mode in "${MODES[@]}"; do printf " \`drovane %s\` |" "$mode"; done
  echo " cp base files + sync |"
  printf "|---:|"
  for _ in "${MODES[@]}" x; do printf -- "---:|"; done
  echo
} >>"$report"

: >"$WORK/growth"
for n in $SIZES; do
  make_board "$n"
  line="| $n |"
  for mode in "${MODES[@]}" copy; do
    log "growth: ${mode/#-/drovane -} on $n headers, $SCALE_RUNS runs"
    : >"$WORK/times" && : >"$WORK/cpus"
    for _ in $(seq "$SCALE_RUNS"); do
      if [ "$mode" = copy ]; then
        run_copy "$n" "$BASE_FILES"
        echo "$COPY_MS" >>"$WORK/times" && echo "$COPY_CPU" >>"$WORK/cpus"
      else
        run_job "$n" "$mode"
        echo "$JOB_MS" >>"$WORK/times" && echo "$JOB_CPU" >>"$WORK/cpus"
      fi
    done
    t=$(median <"$WORK/times")
    c=$(median <"$WORK/cpus")
    line="$line $t / $c |"
    echo "$mode|$n|$t|$c" >>"$WORK/growth"
  done
  echo "$line" >>"$report"
done

# Linear growth: the cost per added header over the last step (the two
# largest boards) is at most 1.3 times the average cost per added header
# over the whole range. A cost per header that rises with the size shows as
# a larger last step; a fixed cost per run (start-up, flushes) drops out of
# both differences. A last step of at most 2 ms of CPU time is below what
# the figures (whole milliseconds, from run to run) can tell apart. The verdict uses CPU time, which other work on the
# machine disturbs far less than the wall clock; both are shown.
{
  echo
  echo "| job | CPU us per added header: whole range | last step | last / whole | time us per added header: whole range | last step | linear (CPU) |"
  echo "|---|---:|---:|---:|---:|---:|---|"
  for mode in "${MODES[@]}" copy; do
    awk -F'|' -v m="$mode" '
      $1 == m { n[++k] = $2; t[k] = $3; c[k] = $4 }
      END {
        cw = (c[k] - c[1]) / (n[k] - n[1]); cl = (c[k] - c[k - 1]) / (n[k] - n[k - 1])
        tw = (t[k] - t[1]) / (n[k] - n[1]); tl = (t[k] - t[k - 1]) / (n[k] - n[k - 1])
        name = (m == "copy") ? "cp base files + sync" : "`drovane " m "`"
        # A job whose CPU time grows over the last step by no more than
        # the 2 ms the figures can tell apart shows no growth to judge.
        verdict = (cw > 0 && cl <= 1.3 * cw) ? "yes" : (c[k] - c[k - 1] <= 2) ? "yes (the last step within 2 ms)" : "NO"
        printf "| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %s |\n", name, cw * 1000, cl * 1000, (cw > 0) ? cl / cw : 0,
               tw * 1000, tl * 1000, verdict
      }' "$WORK/growth"
  done
} >>"$report"

{
  echo
  echo "### Machine"
  echo
  echo "- CPU: $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), $(nproc) threads"
  echo "- memory: $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
  echo "- kernel: $(uname -srm)"
  echo "- file system of the boards: $(df -T "$WORK" | awk 'NR == 2 { print $2 " on " $1 }')"
  echo "- compiler: $(grep -E '^CMAKE_CXX_COMPILER:' "$BUILD/CMakeCache.txt" | cut -d= -f2) ($("$(grep -E '^CMAKE_CXX_COMPILER:' "$BUILD/CMakeCache.txt" | cut -d= -f2)" --version | head -n 1)), Release"
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "- commit: $(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- src || echo ' (src/ with local changes)')"
  else
    echo "- source: $root (not a git work tree)"
  fi
  echo "- load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC')"
} >>"$report"

cat "$report"
[ -z "${REPORT:-}" ] || cp "$report" "$REPORT"
