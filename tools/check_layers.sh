#!/bin/sh
# Checks the include rule of the layers (ARCHITECTURE.md): the layers under
# src/ are, from the bottom up, platform, base, arrays, run, scan, rebuild,
# driver, and a file of one layer includes only headers of its own layer and
# of the layers below it; a file under src/ includes nothing outside src/.
# The companion programs under tools/ use the layers up to rebuild/ (the
# checker's preview runs the pack's scan and its space test), never the
# driver. tests/, bench/ and fuzz/ may include anything. Above the
# operating-system layer the run reaches the system through the
# OperatingSystem it is handed: the host's own headers (its class and the
# system calls behind it) are included only by src/platform/ and by the
# programs' main.cc, which hand the host in.
#
#   tools/check_layers.sh [SOURCE_DIR]
#
# Prints one line per include that breaks the rule, as
#   FILE:LINE: #include "HEADER": LAYER may include only ...
# and exits 1 when there is one, 0 when the tree keeps the rule.
set -eu
root=${1:-$(dirname "$0")/..}
cd "$root"

layers="platform base arrays run scan rebuild driver"
# The highest layer the companion programs may use.
tools_top=rebuild

files=$({ find src tools -type f \( -name '*.h' -o -name '*.cc' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.inc' \) |
  LC_ALL=C sort; } 2>/dev/null)
[ -n "$files" ] || { echo "check_layers: no sources under $(pwd)/src" >&2; exit 2; }

# shellcheck disable=SC2086
awk -v layers="$layers" -v tools_top="$tools_top" '
  # The layers a file of rank r may include, for the message.
  function below(r,    i, text) {
    text = ""
    for (i = 1; i <= r; i++) text = text (i > 1 ? ", " : "") name[i] "/"
    return text == "" ? "no layer" : text
  }
  BEGIN {
    host_only["platform/host_system.h"] = 1
    host_only["platform/system_calls.h"] = 1
    host_only["platform/record_file_system.h"] = 1
    host_only["platform/stop_signals.h"] = 1
    n = split(layers, name, " ")
    for (i = 1; i <= n; i++) rank[name[i]] = i
    bad = 0
  }
  # The layer a file belongs to, and the highest rank it may include.
  FNR == 1 {
    split(FILENAME, part, "/")
    if (part[1] == "src") {
      own = part[2]
      if (!(own in rank)) {
        printf "%s: a file outside the layers of src/ (%s)\n", FILENAME, layers
        bad = 1
        top = 0
      } else {
        top = rank[own]
      }
      allowed = below(top)
    } else {
      own = "tools/"
      top = rank[tools_top]
      allowed = below(top)
    }
  }
  /^[ \t]*#[ \t]*include[ \t]*["<]/ {
    line = $0
    sub(/^[ \t]*#[ \t]*include[ \t]*/, "", line)
    quoted = substr(line, 1, 1) == "\""
    header = substr(line, 2)
    sub(/[">].*$/, "", header)
    first = header
    if (index(first, "/") == 0) first = ""
    else sub(/\/.*$/, "", first)
    if ((header in host_only) && own != "platform" && FILENAME !~ /(^|\/)main\.cc$/) {
      printf "%s:%d: #include \"%s\" is the host'"'"'s own: above src/platform/ only a main.cc hands the host in\n",
             FILENAME, FNR, header
      bad = 1
    }
    if (first in rank) {
      if (rank[first] > top) {
        printf "%s:%d: #include %s%s%s reaches up to %s/: %s may include only %s\n", FILENAME, FNR,
               quoted ? "\"" : "<", header, quoted ? "\"" : ">", first, own == "tools/" ? own : "src/" own "/",
               allowed
        bad = 1
      }
    } else if (quoted && substr(FILENAME, 1, 4) == "src/") {
      printf "%s:%d: #include \"%s\" is not a header of a layer: files under src/ include only \"LAYER/NAME.h\"\n",
             FILENAME, FNR, header
      bad = 1
    }
  }
  END {
    if (bad) {
      print "check_layers: includes that break the layer rule (see ARCHITECTURE.md)"
      exit 1
    }
  }
' $files
