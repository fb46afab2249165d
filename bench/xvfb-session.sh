#!/usr/bin/env bash
# xvfb-session.sh COMMAND...: runs COMMAND with Qt's xcb platform on an X server of its own (Xvfb,
# no TCP), in the network lab's host namespace only, where a window could do no harm even if it
# scanned. $DM_BENCH_ARGS is appended to COMMAND (the test functions to run).

set -euo pipefail

command -v Xvfb >/dev/null || {
    echo "xvfb-session.sh: Xvfb is missing (Debian: xvfb)" >&2
    exit 77
}
# shellcheck source=../tools/lab/xvfb.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tools/lab/xvfb.sh"
lab_host_or_die xvfb-session.sh

scratch=$(mktemp -d)
cleanup() {
    xvfb_stop
    rm -rf -- "$scratch"
}
trap cleanup EXIT
xvfb_start "$scratch" 1280x720x24

# shellcheck disable=SC2086
DISPLAY=$XVFB_DISPLAY QT_QPA_PLATFORM=xcb "$@" ${DM_BENCH_ARGS:-}
