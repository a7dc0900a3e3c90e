#!/bin/sh
# The layer rule's own check (tools/check_layers.sh) on small trees: the
# companion programs under tools/ may include scan/ and rebuild/, never
# driver/; a layer under src/ never includes a higher one. Each bad include
# is named with its file and line, and fails the check.
#
#   tests/check_layers_test.sh SOURCE_DIR
set -eu
script="$1/tools/check_layers.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/drovane-layers.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

# tree NAME FILE INCLUDE...: a tree whose FILE includes each INCLUDE, beside
# one header per layer.
tree() {
  dir="$work/$1"
  file="$2"
  shift 2
  for layer in platform base arrays run scan rebuild driver; do
    mkdir -p "$dir/src/$layer"
    : >"$dir/src/$layer/$layer.h"
  done
  mkdir -p "$(dirname "$dir/$file")"
  : >"$dir/$file"
  for header in "$@"; do echo "#include \"$header\"" >>"$dir/$file"; done
}

# expect NAME STATUS [TEXT]: the check of tree NAME ends with STATUS and,
# when given, prints TEXT.
expect() {
  status=0
  out=$(sh "$script" "$work/$1" 2>&1) || status=$?
  if [ "$status" != "$2" ]; then
    echo "FAIL $1: exit $status, wanted $2"
    echo "$out"
    failed=1
  elif [ -n "${3:-}" ] && ! printf '%s\n' "$out" | grep -qF -- "$3"; then
    echo "FAIL $1: no line with: $3"
    echo "$out"
    failed=1
  else
    echo "ok   $1"
  fi
}

tree tools_up_to_rebuild tools/check/preview.cc platform/platform.h base/base.h arrays/arrays.h run/run.h \
  scan/scan.h rebuild/rebuild.h
expect tools_up_to_rebuild 0

tree tools_driver tools/check/preview.cc scan/scan.h driver/driver.h
expect tools_driver 1 'tools/check/preview.cc:2: #include "driver/driver.h" reaches up to driver/'

tree tools_driver_angle tools/mkboard/main.cc '<driver/driver.h>'
sed -i 's/^#include "<\(.*\)>"$/#include <\1>/' "$work/tools_driver_angle/tools/mkboard/main.cc"
expect tools_driver_angle 1 'tools/mkboard/main.cc:1: #include <driver/driver.h> reaches up to driver/'

# The host's own headers: the operating-system layer and the programs' main
# may include them, a phase may not.
tree host_in_main src/driver/main.cc platform/host_system.h
expect host_in_main 0
tree host_in_phase src/rebuild/replace.cc platform/operating_system.h platform/system_calls.h
expect host_in_phase 1 'src/rebuild/replace.cc:2: #include "platform/system_calls.h" is the host'"'"'s own'

tree scan_rebuild src/scan/scan.cc run/run.h rebuild/rebuild.h
expect scan_rebuild 1 'src/scan/scan.cc:2: #include "rebuild/rebuild.h" reaches up to rebuild/'

tree rebuild_driver src/rebuild/rebuild.cc scan/scan.h driver/driver.h
expect rebuild_driver 1 'src/rebuild/rebuild.cc:2: #include "driver/driver.h" reaches up to driver/'

tree driver_all src/driver/main.cc rebuild/rebuild.h scan/scan.h run/run.h
expect driver_all 0

exit "$failed"
