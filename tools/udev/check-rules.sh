#!/bin/sh
# Checks a udev rules file with `udevadm test`, without touching the system:
#   tools/udev/check-rules.sh [RULES_FILE]
# In a private mount namespace, the rule folder /etc/udev/rules.d and udev's
# database /run/udev are replaced by empty temporary folders, so nothing
# reaches the real ones. Checked:
#   - udevadm reads the file and reports nothing wrong with any of its lines;
#   - every rule's ACTION match accepts both "add" and "change" (what
#     `udevadm trigger` sends by default): each rule's ACTION clause is tried
#     on the tty device /sys/class/tty/tty with a harmless ENV assignment in
#     place of the rule's own keys, which need an FTDI bridge.
# Exit status: 0 passed, 1 failed, 77 skipped (no udevadm, not root, no mount
# namespaces, no /sys/class/tty/tty, udev not running): the reason is printed.
set -u

rules=${1:-$(dirname "$0")/60-quodrix-ftdi.rules}
name=$(basename "$rules")
device=/sys/class/tty/tty

skip() { echo "SKIPPED: $*"; exit 77; }
command -v udevadm >/dev/null 2>&1 || skip "udevadm not found"
command -v unshare >/dev/null 2>&1 || skip "unshare not found"
[ "$(id -u)" = 0 ] || skip "needs root for a private mount namespace"
[ -e "$device" ] || skip "$device not present"
# Its database folder is replaced by a mount: without udev running there is none.
[ -d /run/udev ] || skip "udev is not running here (no /run/udev)"
[ -r "$rules" ] || { echo "FAILED: cannot read $rules"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/udev-check.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/rules" "$work/run"
cp "$rules" "$work/rules/$name"

# One probe per rule: its ACTION clause, then an assignment that shows in
# udevadm's property list when the clause matched.
n=0
grep -v '^[[:space:]]*#' "$rules" | grep -v '^[[:space:]]*$' | while IFS= read -r line; do
    n=$((n + 1))
    action=$(printf '%s\n' "$line" | grep -o 'ACTION=="[^"]*"' || true)
    [ -n "$action" ] || action='ACTION=="none"'
    printf '%s, SUBSYSTEM=="tty", KERNEL=="tty", ENV{QUODRIX_RULE_%d}="1"\n' "$action" "$n"
done > "$work/rules/99-quodrix-action-probe.rules"
count=$(wc -l < "$work/rules/99-quodrix-action-probe.rules")
[ "$count" -gt 0 ] || { echo "FAILED: no rules in $rules"; exit 1; }

if ! unshare -m true 2>/dev/null; then skip "mount namespaces not available"; fi

failed=0
for action in add change; do
    out=$work/udevadm-$action.txt
    unshare -m sh -c '
        mount --bind "$1/rules" /etc/udev/rules.d &&
        mount --bind "$1/run" /run/udev &&
        exec timeout 60 udevadm test --action="$2" "$3"' sh "$work" "$action" "$device" > "$out" 2>&1
    if ! grep -q "Reading rules file: /etc/udev/rules.d/$name" "$out"; then
        echo "FAILED ($action): udevadm did not read $name"; failed=1
    fi
    if grep "/etc/udev/rules.d/$name:[0-9]" "$out" | grep -qiE 'invalid|unknown|error|ignoring|fail'; then
        echo "FAILED ($action): udevadm reports problems in $name:"
        grep "/etc/udev/rules.d/$name:[0-9]" "$out" | grep -iE 'invalid|unknown|error|ignoring|fail'
        failed=1
    fi
    i=1
    while [ "$i" -le "$count" ]; do
        if ! grep -q "^QUODRIX_RULE_$i=1\$" "$out"; then
            echo "FAILED ($action): rule $i of $name does not match ACTION=$action:"
            sed -n "${i}p" "$work/rules/99-quodrix-action-probe.rules"
            failed=1
        fi
        i=$((i + 1))
    done
done
if [ "$failed" != 0 ]; then
    echo "--- udevadm output (change) ---"
    tail -40 "$work/udevadm-change.txt"
    exit 1
fi
echo "passed: $name is read by udevadm and its $count rules match \"add\" and \"change\""
