#!/usr/bin/env bash
# in-lab.sh SCRATCH MODE DISPLAY USER_ID -- PROGRAM [ARGS...]: runs inside the demo lab's host
# namespace (started by demo.sh) and starts PROGRAM, the window or the screenshot driver, with
# the demo's own home and configuration folders under SCRATCH, so that the user's settings are
# never read or written.
#
#   MODE x11      on the X display DISPLAY (":0"), with the X authority file of $XAUTHORITY
#   MODE wayland  on the Wayland socket DISPLAY (an absolute path)
#   MODE xvfb     on an X server of its own, of a size that shows the whole device table
#
# USER_ID (may be empty) is the user that PROGRAM and the X server run as. The program's exit
# code is this script's; SIGTERM and SIGINT end the program and the X server first.

set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../lab/xvfb.sh
source "$here/../lab/xvfb.sh"
lab_host_or_die demo/in-lab.sh

if (($# < 6)) || [[ $5 != -- ]]; then
    echo "usage: in-lab.sh SCRATCH MODE DISPLAY USER_ID -- PROGRAM [ARGS...]" >&2
    exit 2
fi
scratch=$1 mode=$2 display=$3 uid=$4
shift 5

app_pid=""
finish() {
    if [[ -n $app_pid ]]; then
        kill -TERM "$app_pid" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$app_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    xvfb_stop
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# The lab's simulated DSPs take the stand-in boot program; only here is the window told to send it.
env=(HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
    XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime" DM_ACCEPT_STAND_IN_BOOT_PROGRAM=1)
case $mode in
    xvfb)
        xvfb_start "$scratch" 1280x1600x24 "$uid"
        env+=(DISPLAY="$XVFB_DISPLAY" QT_QPA_PLATFORM=xcb)
        ;;
    x11)
        env+=(DISPLAY="$display" QT_QPA_PLATFORM=xcb)
        [[ -n ${XAUTHORITY:-} ]] && env+=(XAUTHORITY="$XAUTHORITY")
        ;;
    wayland) env+=(WAYLAND_DISPLAY="$display" QT_QPA_PLATFORM=wayland) ;;
    *)
        echo "in-lab.sh: unknown mode '$mode'" >&2
        exit 2
        ;;
esac

# In the background, so that a signal reaches the traps at once.
as_user "$uid" env -u SESSION_MANAGER -u WAYLAND_DISPLAY -u DISPLAY "${env[@]}" "$@" &
app_pid=$!
rc=0
wait "$app_pid" || rc=$?
app_pid=""
exit "$rc"
