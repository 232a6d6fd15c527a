#!/usr/bin/env bash
# Quodrix.exe end to end under wine, on an X display, against qdxsim through a
# COM port, driven from outside by qdx_panel_driver.exe:
#
#   quodrix-e2e.sh BIN_DIR TRACE REQUESTS
#
# BIN_DIR holds Quodrix.exe, its DLLs and qdx_panel_driver.exe; TRACE is the
# trace file of the qdxsim that qdx-wine-run started (--trace); REQUESTS is
# the recorded list of the set requests of Open Device and Exit
# (tests/panel/open-exit.requests), which the Linux panel is held to as well.
# Run inside qdx-wine-run (FTD2XX_DEVICES, WINEPREFIX) and qdx-xvfb-run
# (DISPLAY).
#
# Three runs of a portable copy (a folder of its own, settings beside it):
#  1. Open Device, Run ->, the position poll shows the motor moving, SoftStop,
#     Exit: the initialisation requests are the recorded ones, Exit stops
#     every channel in high impedance, the settings file is written;
#  2. Open Device, the title bar's close box: the same way out;
#  3. Open Device, the session ends (logoff): the same way out.
set -euo pipefail

bin=$1 trace=$2 requests=$3
: "${FTD2XX_DEVICES:?run inside qdx-wine-run}" "${DISPLAY:?run inside qdx-xvfb-run}"

work=$(mktemp -d "${TMPDIR:-/tmp}/quodrix-e2e.XXXXXX")
panel_pid=""
cleanup() {
  if [ -n "$panel_pid" ] && kill -0 "$panel_pid" 2>/dev/null; then kill "$panel_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "quodrix-e2e: $*" >&2
  exit 1
}

cp "$bin"/{Quodrix.exe,qdxlink.dll,qdxcontrol.dll,FTD2XX.dll} "$work/"
ini=$work/Quodrix.ini
driver=("${QDX_WINE:-wine}" "$bin/qdx_panel_driver.exe")

# The client-area places of the controls the steps read (panel/Main.dfm).
edit1=(112 19)
abs_pos=(176 98)

# The set requests of the trace so far, without time and serial.
set_requests() { sed -n 's/^[^ ]* [^ ]* req \(set .*\)$/\1/p' "$trace"; }
recorded=$(grep -v '^#' "$requests")
# The last request is Exit's (every channel to high impedance), the ones
# before it Open Device's.
init_lines=$(($(printf '%s\n' "$recorded" | wc -l) - 1))
recorded_init=$(printf '%s\n' "$recorded" | head -n "$init_lines")
recorded_exit=$(printf '%s\n' "$recorded" | tail -n 1)

# Starts the copy, waits for its window and opens the device.
start_and_open() {
  "${QDX_WINE:-wine}" "$work/Quodrix.exe" &
  panel_pid=$!
  "${driver[@]}" wait-window "Quodrix Test" 60 click "Open Device" \
    expect-text "${edit1[@]}" "Quodrix connected." || fail "run $1: Open Device did not connect"
}

# Waits for the program to end by itself, then checks the way out: the last
# request leaves every channel in high impedance, and the settings file (removed
# before each run) was written.
check_way_out() {
  local run=$1
  for _ in $(seq 1 300); do
    kill -0 "$panel_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$panel_pid" 2>/dev/null && fail "run $run: Quodrix.exe did not end"
  wait "$panel_pid" || fail "run $run: Quodrix.exe ended with status $?"
  panel_pid=""
  local after
  after=$(set_requests | tail -n 1)
  [ "$after" = "$recorded_exit" ] || fail "run $run: the last request was
$after
expected
$recorded_exit"
  [ -f "$ini" ] || fail "run $run: no settings file $ini"
  head -n1 "$ini" | grep -q '^\[General\]' || fail "run $run: $ini does not start with [General]"
}

# 1. Exit after a run.
start_and_open 1
first=$(set_requests | head -n "$init_lines")
[ "$first" = "$recorded_init" ] || fail "Open Device sent
$first
expected (as the Linux panel sends)
$recorded_init"
"${driver[@]}" wait-window "Quodrix Test" 10 click "Run ->" wait-above "${abs_pos[@]}" 0 20 \
  click "SoftStop" click "Exit" wait-gone 20 || fail "run 1: Run, the poll or Exit failed"
check_way_out 1
echo "run 1 (Open Device, Run, the poll, SoftStop, Exit): ok"

# 2. The close box.
rm -f "$ini"
start_and_open 2
"${driver[@]}" wait-window "Quodrix Test" 10 close-box wait-gone 20 || fail "run 2: the close box did not close"
check_way_out 2
echo "run 2 (Open Device, the close box): ok"

# 3. The session ends.
rm -f "$ini"
start_and_open 3
"${driver[@]}" wait-window "Quodrix Test" 10 end-session wait-gone 20 || fail "run 3: the session end did not close"
check_way_out 3
echo "run 3 (Open Device, logoff): ok"
