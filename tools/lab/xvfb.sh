# shellcheck shell=bash disable=SC2034
# xvfb.sh: sourced by scripts that start the window inside a network lab's host namespace (the
# screenshots, the demo). Not a program of its own.
#
#   lab_host_or_die NAME        stop unless this runs in the lab's host namespace
#   xvfb_start DIR GEOMETRY [USER_ID]
#                               an X server of its own (no TCP, no abstract socket) with its log
#                               in DIR; sets XVFB_PID and XVFB_DISPLAY (":N"). With USER_ID it
#                               runs as that user, so that the user's programs may connect.
#   xvfb_stop                   ends that server, if it was started

XVFB_PID=""
XVFB_DISPLAY=""

# The scan broadcasts: refuse to go on anywhere but in the lab's host namespace.
lab_host_or_die() {
    if [[ -z ${DM_LAB_HOST_NS:-} || $(ip netns identify $$ 2>/dev/null) != "$DM_LAB_HOST_NS" ]]; then
        echo "$1: not inside the network lab's host namespace" >&2
        exit 1
    fi
}

# Runs a command as user $1 (a numeric id, with that user's groups), or as is when $1 is empty.
as_user() {
    local uid=$1
    shift
    if [[ -z $uid ]]; then
        "$@"
    else
        setpriv --reuid="$uid" --regid="$(id -g "$uid")" --init-groups -- "$@"
    fi
}

xvfb_start() {
    local dir=$1 geometry=$2 uid=${3:-}
    # Xvfb picks a free display and writes its number to the file.
    as_user "$uid" Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp -nolisten local \
        3>"$dir/display" 2>"$dir/xvfb.log" &
    XVFB_PID=$!
    local _
    for _ in $(seq 100); do
        [[ -s $dir/display ]] && break
        if ! kill -0 "$XVFB_PID" 2>/dev/null; then
            XVFB_PID=""
            cat "$dir/xvfb.log" >&2
            return 1
        fi
        sleep 0.1
    done
    if [[ ! -s $dir/display ]]; then
        echo "Xvfb did not start within 10 s" >&2
        xvfb_stop
        return 1
    fi
    XVFB_DISPLAY=":$(head -n1 "$dir/display")"
}

xvfb_stop() {
    [[ -n $XVFB_PID ]] || return 0
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
}
