#!/usr/bin/env bash
# in-lab.sh DRIVER OUTPUT_DIR: runs inside the lab's host namespace (started by shoot.sh). Starts
# an X server of its own, without TCP, and runs the screenshot driver on it with a throw-away home
# and configuration folder, so that the user's settings are never read or written.

set -euo pipefail

driver=$1
out=$2
# The scan broadcasts: refuse to go on anywhere but in the lab's host namespace.
if [[ -z ${DM_LAB_HOST_NS:-} || $(ip netns identify $$ 2>/dev/null) != "$DM_LAB_HOST_NS" ]]; then
    echo "in-lab.sh: not inside the network lab's host namespace" >&2
    exit 1
fi

scratch=$(mktemp -d)
xvfb_pid=""
cleanup() {
    if [[ -n $xvfb_pid ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf -- "$scratch"
}
trap cleanup EXIT

mkdir -p "$scratch/home" "$scratch/config" "$scratch/runtime"
chmod 700 "$scratch/runtime"

# Xvfb picks a free display and writes its number to the file.
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -nolisten local 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [[ -s $scratch/display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$scratch/xvfb.log" >&2; exit 1; }
    sleep 0.1
done
[[ -s $scratch/display ]] || { echo "in-lab.sh: Xvfb did not start" >&2; exit 1; }
display=":$(head -n1 "$scratch/display")"

env -u SESSION_MANAGER DISPLAY="$display" QT_QPA_PLATFORM=xcb HOME="$scratch/home" \
    XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" \
    "$driver" "$out"
