#!/bin/sh
# A real Quodrix process on the offscreen platform, ended by each of SIGTERM,
# SIGINT and SIGHUP: it must take the Exit path (exit status 0, the settings
# file written) instead of dying; and by SIGTERM with a settings file it
# cannot write: exit status 0 and the failure on stderr, without waiting.
#   tests/panel/quodrix-signals.sh QUODRIX INI_FILE [NOT_WRITTEN...]
# INI_FILE is where this copy keeps its settings; each NOT_WRITTEN path must
# not exist afterwards (e.g. a file beside an installed executable).
# Exit status 0 passed, 1 failed.
set -u
exe=$1
ini=$2
shift 2

fail() { echo "FAILED: $*"; exit 1; }
[ -x "$exe" ] || fail "$exe is not an executable"

# Qt's runtime folder: a private one for this run, removed at the end (Qt
# warns without one). The program's output is kept there too.
rt=$(mktemp -d) || fail "cannot create a temporary folder"
trap 'rm -rf "$rt"' EXIT
export XDG_RUNTIME_DIR="$rt"
log=$rt/quodrix.log

# Starts Quodrix and waits until its loop catches the signals; sets pid.
start() {
    # A job started with & from a script ignores SIGINT (POSIX), and the
    # panel keeps an ignored signal ignored; start it as a terminal would.
    QT_QPA_PLATFORM=offscreen env --default-signal=HUP,INT,TERM "$exe" > "$log" 2>&1 &
    pid=$!
    waited=0
    until catches_all "$pid"; do
        kill -0 "$pid" 2>/dev/null || fail "$1: Quodrix ended before its loop ran: $(cat "$log")"
        [ "$waited" -lt 200 ] || { kill -KILL "$pid"; fail "$1: Quodrix never caught the signals"; }
        sleep 0.1
        waited=$((waited + 1))
    done
}

# Waits until Quodrix has ended; sets status.
finish() {
    waited=0
    while kill -0 "$pid" 2>/dev/null && [ "$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$pid/status" 2>/dev/null)" != Z ]; do
        [ "$waited" -lt 200 ] || { kill -KILL "$pid"; fail "$1: Quodrix did not end"; }
        sleep 0.1
        waited=$((waited + 1))
    done
    wait "$pid"
    status=$?
}

# Whether PID catches SIGHUP (1), SIGINT (2) and SIGTERM (15): the panel
# installs its handlers when its event loop starts, so a signal sent before
# would end it the default way.
catches_all() {
    mask=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null) || return 1
    [ -n "$mask" ] || return 1
    bits=$(printf '%d' "0x$mask" 2>/dev/null) || return 1
    [ $((bits & 1)) != 0 ] && [ $((bits & 2)) != 0 ] && [ $((bits & 16384)) != 0 ]
}

for sig in TERM INT HUP; do
    rm -f "$ini"
    start "SIG$sig"
    kill "-$sig" "$pid"
    finish "SIG$sig"
    [ "$status" = 0 ] || fail "SIG$sig: exit status $status (expected 0, the Exit path)"
    [ -f "$ini" ] || fail "SIG$sig: no settings file $ini"
    head -c 11 "$ini" | grep -q '^\[General\]' || fail "SIG$sig: $ini does not start with [General]"
    for path in "$@"; do
        [ ! -e "$path" ] || fail "SIG$sig: $path was written"
    done
    echo "SIG$sig: exit status 0, $ini written"
done

# A settings file that cannot be written: a signal still ends the program,
# with the failure on stderr (there may be nobody to click a box away).
chmod 0444 "$ini"
start "read-only, SIGTERM"
kill -TERM "$pid"
finish "read-only, SIGTERM"
chmod 0644 "$ini"
[ "$status" = 0 ] || fail "read-only, SIGTERM: exit status $status (expected 0): $(cat "$log")"
grep -q "^Quodrix: the settings were not saved: Cannot create file " "$log" ||
    fail "read-only, SIGTERM: no message on stderr: $(cat "$log")"
echo "read-only, SIGTERM: exit status 0, the failure on stderr"
