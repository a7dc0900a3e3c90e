#!/bin/sh
# ctest over a build directory, then why each skipped test was skipped:
# ctest itself only names them, and the reason is in the test's output,
# which its JUnit report keeps (tools/skip_reasons.py reads it).
#
#   tools/run-ctest.sh BUILD_DIR JOBS [CTEST_ARG...]
set -eu
[ $# -ge 2 ] || {
  echo "usage: tools/run-ctest.sh BUILD_DIR JOBS [CTEST_ARG...]" >&2
  exit 64
}
build=$1
jobs=$2
shift 2
report=$(cd "$build" && pwd)/ctest-report.xml
rm -f "$report"
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --output-junit "$report" "$@" || status=$?
[ ! -f "$report" ] || python3 "$(dirname "$0")/skip_reasons.py" "$report" || true
exit "$status"
