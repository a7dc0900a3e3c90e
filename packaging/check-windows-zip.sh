#!/bin/sh
# Checks the Windows zip as a Windows sysop gets it: it holds the three
# programs, the manual, README-Windows.txt and the licence under one
# folder, the text with CR LF line ends; and under wine, from a cmd.exe
# batch file that tests ERRORLEVEL, the line drovane-mkboard.exe prints
# packs its sample board (in a folder whose name has a space),
# drovane-check.exe finds the packed base sound, and a failed run is seen
# by IF ERRORLEVEL (a MORVA that is not there: 3, path not found). make windows-zip runs it.
#
#   packaging/check-windows-zip.sh ZIP
#
# Runs wine in a prefix of its own (WINEPREFIX when set).
set -eu
[ $# -eq 1 ] || {
  echo "usage: packaging/check-windows-zip.sh ZIP" >&2
  exit 64
}
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/drovane-zip.XXXXXX")
WINEDEBUG=-all
export WINEDEBUG
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX=$work/prefix
  export WINEPREFIX
  trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi
fail() {
  printf 'check-windows-zip: %s\n' "$*" >&2
  exit 1
}
command -v wine >/dev/null 2>&1 || fail "wine is missing (make deps-windows)"

top=$(basename "$zip" .zip)
python3 - "$zip" "$top" "$work/unpacked" <<'EOF' || fail "the zip is not as it should be"
import sys, zipfile
path, top, dest = sys.argv[1:]
archive = zipfile.ZipFile(path)
names = sorted(i.filename for i in archive.infolist() if not i.filename.endswith("/"))
want = sorted(f"{top}/{n}" for n in ["drovane.exe", "drovane-check.exe", "drovane-mkboard.exe", "drovane-restore.exe",
                                     "Drovane.doc",
                                     "README-Windows.txt", "LICENSE.txt"])
assert names == want, f"the zip holds {names}"
for name in ["Drovane.doc", "README-Windows.txt", "LICENSE.txt"]:
    text = archive.read(f"{top}/{name}")
    assert text and text.count(b"\n") == text.count(b"\r\n"), f"{name} has line ends other than CR LF"
readme = archive.read(f"{top}/README-Windows.txt").decode("ascii")
for part in ["SET MORVA=", "drovane -P", "IF ERRORLEVEL", "schtasks /Create"]:
    assert part in readme, f"README-Windows.txt says nothing of {part}"
assert "EXIT STATUS" in archive.read(f"{top}/Drovane.doc").decode("utf-8"), "Drovane.doc lacks the manual pages"
archive.extractall(dest)
EOF
programs=$work/unpacked/$top

[ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
windows() { winepath -w "$1" 2>/dev/null; }
board="$work/sample board"
wine "$programs/drovane-mkboard.exe" "$(windows "$board")" --messages 300 --seed 9 >"$work/mkboard.txt" 2>&1 ||
  fail "drovane-mkboard.exe failed: $(cat "$work/mkboard.txt")"
pack_line=$(tr -d '\r' <"$work/mkboard.txt" | sed -n '/^Pack it with:$/{n;s/^  //;p;}')
case $pack_line in
  "cd /d "*) ;;
  *) fail "drovane-mkboard.exe printed no line for cmd.exe: $(cat "$work/mkboard.txt")" ;;
esac

# The batch file, as a sysop would write it around the printed line.
printf '%s\r\n' \
  "@ECHO OFF" \
  "SET \"PATH=$(windows "$programs");%PATH%\"" \
  "$pack_line" \
  "IF ERRORLEVEL 1 GOTO PACKFAILED" \
  "drovane-check > CHECK.TXT" \
  "IF ERRORLEVEL 1 GOTO UNSOUND" \
  "SET \"MORVA=$(windows "$work")\\NOBOARD\"" \
  "drovane -P > MISSING.TXT" \
  "IF ERRORLEVEL 4 GOTO WRONGCODE" \
  "IF NOT ERRORLEVEL 3 GOTO WRONGCODE" \
  "ECHO ALL WELL" \
  "EXIT /B 0" \
  ":PACKFAILED" \
  "ECHO THE PACK FAILED WITH %ERRORLEVEL%" \
  "EXIT /B 1" \
  ":UNSOUND" \
  "ECHO THE PACKED BASE IS NOT SOUND" \
  "EXIT /B 1" \
  ":WRONGCODE" \
  "ECHO A SYSTEM FOLDER THAT IS NOT THERE DID NOT GIVE ERRORLEVEL 3" \
  "EXIT /B 1" >"$work/nightly.bat"
status=0
wine cmd /c "$(windows "$work/nightly.bat")" </dev/null >"$work/batch.txt" 2>&1 || status=$?
tr -d '\r' <"$work/batch.txt" >"$work/batch.log"
[ "$status" -eq 0 ] && grep -qx "ALL WELL" "$work/batch.log" ||
  fail "the batch file ended with $status:
$(cat "$work/batch.log")
$(cat "$board/work/CHECK.TXT" 2>/dev/null || true)"
grep -q "Packing Complete" "$work/batch.log" || fail "the printed line did not pack: $(cat "$work/batch.log")"
[ -s "$board/work/drovane.log" ] || fail "the pack wrote no drovane.log in the board's work folder"
echo "check-windows-zip: $(basename "$zip"): the files as they should be; under wine, from a batch file, the"
echo "  printed line packed the sample board, drovane-check found it sound, IF ERRORLEVEL saw a failed run"
