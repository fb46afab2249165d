#!/usr/bin/env bash
# in-lab.sh DRIVER OUTPUT_DIR: runs inside the lab's host namespace (started by shoot.sh). Starts
# an X server of its own, without TCP, and runs the screenshot driver on it with a throw-away home
# and configuration folder, so that the user's settings are never read or written.

set -euo pipefail

driver=$1
out=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../lab/xvfb.sh
source "$here/../lab/xvfb.sh"
lab_host_or_die in-lab.sh

scratch=$(mktemp -d)
cleanup() {
    xvfb_stop
    rm -rf -- "$scratch"
}
trap cleanup EXIT

mkdir -p "$scratch/home" "$scratch/config" "$scratch/runtime"
chmod 700 "$scratch/runtime"
xvfb_start "$scratch" 1280x720x24

env -u SESSION_MANAGER DISPLAY="$XVFB_DISPLAY" QT_QPA_PLATFORM=xcb HOME="$scratch/home" \
    XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" \
    "$driver" "$out"
