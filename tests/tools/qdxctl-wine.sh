#!/usr/bin/env bash
# qdxctl.exe as a script runs it, under wine, against two simulated
# controllers on COM ports:
#
#   qdx-wine-run --sims 2 -- bash qdxctl-wine.sh [WINE] [QDXCTL.EXE]
#
# WINE and QDXCTL.EXE may also come from QDX_WINE and QDXCTL. The harness
# sets FTD2XX_DEVICES ("COMa=QDX00001;COMb=QDX00002") and QDXSIM_CONTROL.
# Exit 0 when every check passed; each failure is said on stderr.
set -uo pipefail

wine_cmd=${1:-${QDX_WINE:-wine}}
exe=${2:-${QDXCTL:?give the path of qdxctl.exe}}
: "${FTD2XX_DEVICES:?run this through qdx-wine-run --sims 2}"
: "${QDXSIM_CONTROL:?run this through qdx-wine-run --sims 2}"

failures=0
out=""
err=""
rc=0
work=$(mktemp -d "${TMPDIR:-/tmp}/qdxctl-wine.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs qdxctl.exe with the arguments; its output in $out and $err, its
# exit code in $rc.
ctl() {
  "$wine_cmd" "$exe" "$@" >"$work/out" 2>"$work/err"
  rc=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

fail() {
  echo "FAIL: $*" >&2
  echo "  exit $rc; stdout: $out" >&2
  echo "  stderr: $err" >&2
  failures=$((failures + 1))
}

# expect CODE DESCRIPTION ARGS...: qdxctl.exe ARGS exits with CODE.
expect() {
  local code=$1 what=$2
  shift 2
  ctl "$@"
  [ "$rc" -eq "$code" ] || fail "$what: qdxctl $* should exit $code"
}

# One command line to qdxsim's control socket; its answer on stdout.
sim() {
  python3 - "$QDXSIM_CONTROL" "$1" <<'EOF'
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.sendall((sys.argv[2] + "\n").encode())
print(s.makefile().readline().strip())
EOF
}

is_json() {
  python3 -c 'import json, sys; json.load(sys.stdin)' <<<"$1"
}

# ---- listing and choosing ----

expect 0 "list" list
grep -q '^QDX00001 .*controller' <<<"$out" && grep -q '^QDX00002 .*controller' <<<"$out" ||
  fail "list shows both controllers"

expect 0 "list --json" --json list
python3 -c '
import json, sys
serials = sorted(d["serial"] for d in json.load(sys.stdin)["devices"])
sys.exit(serials != ["QDX00001", "QDX00002"])' <<<"$out" || fail "list --json names both"

# Several controllers and none chosen: exit 4.
expect 4 "several controllers" pos

# ---- moving the chosen one ----

expect 0 "goto --wait" -d QDX00002 goto 1234 --wait
expect 0 "pos of the moved one" -d QDX00002 pos
[ "$out" = "1234" ] || fail "QDX00002 reads the position it went to"
expect 0 "pos of the other one" -d QDX00001 pos
[ "$out" = "0" ] || fail "-d QDX00001 picks the one that did not move"

expect 0 "pos --json" -d QDX00002 --json pos
is_json "$out" || fail "pos --json is JSON"
python3 -c '
import json, sys
sys.exit(json.load(sys.stdin)["channels"][0]["position"] != 1234)' <<<"$out" ||
  fail "pos --json reads 1234"

# Output is LF-terminated UTF-8 as on Linux, not CRLF.
expect 0 "info" -d QDX00001 info
grep -q $'\r' "$work/out" && fail "output lines end in LF"
grep -q '^serial: *QDX00001$' <<<"$out" || fail "info names the serial number"

# doctor says which FTD2XX.dll is in use and which COM ports are FTDI
# bridges, and that the chosen controller answered.
expect 0 "doctor" -d QDX00001 doctor
grep -q '^ok  *FTD2XX.dll loaded: .*FTD2XX.dll' <<<"$out" || fail "doctor names the FTD2XX.dll in use"
grep -q '^ok  *FTDI bridge QDX00002 at COM[0-9]' <<<"$out" || fail "doctor lists the bridges"
grep -q '^PROBLEM' <<<"$out" && fail "doctor finds no problem with one controller chosen"

# ---- usage errors: exit 2 ----

expect 2 "a channel out of range" --chan 5 pos
expect 2 "a word for a number" run fast
expect 2 "an unknown command" frobnicate
grep -q "unknown command 'frobnicate'" <<<"$err" || fail "the unknown command is named"
expect 2 "--timeout without --wait" -d QDX00001 goto 5 --timeout 3

# ---- no such controller: exit 3 ----

expect 3 "an unknown serial" -d NOSUCH01 pos
FTD2XX_DEVICES="" expect 3 "no controller at all" pos

# ---- busy: exit 5 ----

# A watch holds QDX00001 open for 4 s; another opening of it is refused.
"$wine_cmd" "$exe" -d QDX00001 watch 4 >/dev/null 2>&1 &
holder=$!
sleep 2
expect 5 "a controller held by another process" -d QDX00001 pos
wait "$holder"

# ---- a silent controller: exit 1 ----

[ "$(sim "QDX00002 silent on")" = "ok" ] || fail "qdxsim took the fault"
expect 1 "a controller that does not answer" -d QDX00002 pos
sim "QDX00002 silent off" >/dev/null

# ---- Ctrl+C during a wait: a soft stop, exit 130 ----

# wine turns SIGINT to the process of a console program into its
# CTRL_C_EVENT. 64-bit wine starts that process apart from itself (through
# start.exe; its command line is then the Windows one, Z:\...\qdxctl.exe),
# 32-bit wine runs the program in its own process. The signal goes to the
# process that runs the program, by its id; wine's exit code is the program's.
"$wine_cmd" "$exe" -d QDX00001 goto -2000000 --wait >"$work/wait.out" 2>"$work/wait.err" &
waiter=$!
program=""
for _ in $(seq 50); do
  sleep 0.1
  for p in $(pgrep -f 'qdxctl\.exe -d QDX00001 goto -2000000 --wait$'); do
    case $(ps -o args= -p "$p") in start.exe* | *bash*) ;; *) program=$p ;; esac
  done
  [ -n "$program" ] && break
done
sleep 1  # into the wait, with the motor running
if [ -n "$program" ]; then
  kill -INT "$program"
else
  echo "FAIL: the process of qdxctl.exe was not found" >&2
  failures=$((failures + 1))
fi
wait "$waiter"
rc=$?
out=$(cat "$work/wait.out")
err=$(cat "$work/wait.err")
if [ "$rc" -ne 130 ] || ! grep -q "interrupted, stopping the motor" <<<"$err"; then
  fail "Ctrl+C during a wait stops the motor and exits 130"
fi
expect 0 "status after the stop" -d QDX00001 status
grep -q "busy *no" <<<"$out" || fail "the motor stopped after Ctrl+C"
expect 0 "pos after the stop" -d QDX00001 pos
[ "$out" != "-2000000" ] || fail "the move was cut short by Ctrl+C"

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all qdxctl.exe checks passed"
