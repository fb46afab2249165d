#!/usr/bin/env bash
# The one-command demo (tools/demo.sh) headless: without root it says what to run instead; with
# --screenshot it saves a picture of the window with every simulated device in its table; and
# whether it ends by itself, by SIGTERM or by SIGINT, it leaves no namespace, process or file of
# its own behind.
#
# usage: tst_demo_lab.sh BUILD_DIR   (root and Xvfb; exits 77 without them)

set -euo pipefail

build=$(realpath -- "${1:?usage: tst_demo_lab.sh BUILD_DIR}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
demo=$here/../tools/demo.sh
simulator=$build/tools/simulator/dm_simulator

if [[ $(id -u) -ne 0 ]] || ! command -v ip >/dev/null || ! ip netns list >/dev/null 2>&1; then
    echo "network lab needs root and iproute2 (ip netns): skipped" >&2
    exit 77
fi
command -v Xvfb >/dev/null || { echo "no Xvfb: skipped" >&2; exit 77; }

work=$(mktemp -d)
chmod 755 "$work"
running=""
cleanup() {
    [[ -n $running ]] && kill -TERM "$running" 2>/dev/null && wait "$running" 2>/dev/null
    rm -rf -- "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [[ -f $work/out ]] && sed 's/^/  | /' "$work/out" >&2
    exit 1
}

# The demo as a headless root session starts it: no display, no sudo.
headless=(env -u DISPLAY -u WAYLAND_DISPLAY -u SUDO_UID -u SUDO_USER -u SUDO_GID bash "$demo" --use-build "$build")

# What a run of the demo printed: its lab id and its folder of firmware images.
lab_of_run() { sed -n 's/^netlab: lab \([0-9a-f]\{6\}\): .*ready$/\1/p' "$work/out" | head -n1; }
images_of_run() { sed -n 's/^demo: firmware images in \(.*\) (the .*$/\1/p' "$work/out" | head -n1; }

# Processes started for lab $1, as "PID NAME ARGUMENTS": they carry its id in their environment,
# or its folder in their arguments (the simulators). One grep for each, not a program per process;
# the bracket keeps the second grep from finding its own arguments.
lab_processes() {
    local file pid
    {
        grep -lsxz "DM_LAB_ID=$1" /proc/[0-9]*/environ || true
        grep -lsz "/run/dmlab/$1[/]" /proc/[0-9]*/cmdline || true
    } | while read -r file; do
        pid=${file#/proc/}
        pid=${pid%%/*}
        [[ -e /proc/$pid ]] || continue
        echo "$pid $(cat "/proc/$pid/comm" 2>/dev/null) $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    done | sort -un
    return 0
}

# Waits until the demo's output has the line $1 while the demo $2 runs, for $3 seconds at most.
wait_for_line() {
    local line=$1 pid=$2 deadline=$((SECONDS + $3))
    until grep -qxF -- "$line" "$work/out"; do
        kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)) || return 1
        sleep 0.05
    done
}

# Waits until the demo $1 has ended, for $2 seconds at most.
wait_for_end() {
    local pid=$1 deadline=$((SECONDS + $2))
    while kill -0 "$pid" 2>/dev/null; do
        ((SECONDS < deadline)) || return 1
        sleep 0.05
    done
}

# Nothing of lab $1, nor the images folder $2, is left (the lab script's tear-down takes a few
# seconds after a signal at most; the demo waits for it).
nothing_left() {
    local id=$1 images=$2 left
    [[ -n $id ]] || fail "no lab id in the demo's output"
    [[ -n $images ]] || fail "no firmware folder in the demo's output"
    left=$(ip netns list | awk '{print $1}' | grep "^dmlab-$id-" || true)
    [[ -z $left ]] || fail "namespaces left: $left"
    [[ ! -e /run/dmlab/$id ]] || fail "lab directory /run/dmlab/$id left"
    left=$(lab_processes "$id")
    [[ -z $left ]] || fail "processes left: $left"
    [[ ! -e $images ]] || fail "firmware folder $images left"
    [[ ! -e ${images%/firmware} ]] || fail "demo folder ${images%/firmware} left"
}

# ---- Without root: what to run instead ------------------------------------------------------

nobody=$(id -u nobody 2>/dev/null || true)
as_nobody() { setpriv --reuid="$nobody" --regid="$(id -g nobody)" --clear-groups -- "$@"; }
# (A checkout that other users cannot read cannot show it.)
if [[ -n $nobody ]] && command -v setpriv >/dev/null && as_nobody test -r "$demo"; then
    rc=0
    as_nobody bash "$demo" >"$work/out" 2>&1 || rc=$?
    [[ $rc -eq 77 ]] || fail "without root: exit code $rc, expected 77"
    grep -q "^ */.*/tools/demo.sh$" "$work/out" || fail "without root: no command to run"
    grep -q "as root, for example with sudo" "$work/out" || fail "without root: not said how"
    grep -q "tools/run.sh" "$work/out" || fail "without root: no alternative"
fi

# ---- Headless with a screenshot -------------------------------------------------------------

picture=$work/demo.png
rc=0
"${headless[@]}" --screenshot "$picture" >"$work/out" 2>&1 || rc=$?
[[ $rc -eq 0 ]] || fail "the demo ended with $rc"
# Every instrument and every bridged supply of the lab file has its row.
read -r instruments _ bridges _ < <("$simulator" --config "$here/../tools/demo/demo-lab.json" --check)
grep -qx "scan found $((instruments + bridges)) devices" "$work/out" \
    || fail "expected $((instruments + bridges)) rows in the table"
[[ -s $picture ]] || fail "no picture"
[[ $(od -An -tx1 -N8 "$picture" | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "not a PNG"
read -r width height < <(od -An -tu4 --endian=big -j16 -N8 "$picture")
((width >= 1000 && height >= 700)) || fail "picture of ${width}x${height}"
# A blank or single-coloured window compresses to a few bytes per thousand pixels; the window with
# its table of pictures to several per hundred.
size=$(stat -c %s "$picture")
((size * 100 > width * height)) || fail "picture of $size bytes for ${width}x${height}: blank"
nothing_left "$(lab_of_run)" "$(images_of_run)"

# ---- Stopped while the window runs ----------------------------------------------------------

# Job control, so that the demo in the background takes SIGINT as from a terminal.
set -m
for signal in TERM INT; do
    # $! is the demo's own process: env runs it in its place. The driver holds the window open
    # once it is shown, so that the signal always comes while it runs. The output of the run before
    # goes first: the job's own redirection may come after the first look at it.
    : >"$work/out"
    DM_SCREENSHOT_HOLD=1 "${headless[@]}" --screenshot "$work/stopped.png" >"$work/out" 2>&1 &
    running=$!
    wait_for_line "window shown" "$running" 240 || fail "SIG$signal: the window did not start"
    id=$(lab_of_run)
    [[ -n $(lab_processes "$id" | grep "^[0-9]* dm_screenshot ") ]] \
        || fail "SIG$signal: no window process of lab $id"
    kill "-$signal" "$running"
    wait_for_end "$running" 240 || fail "SIG$signal: the demo still runs 240 s after the signal"
    rc=0
    wait "$running" || rc=$?
    running=""
    expected=$([[ $signal == INT ]] && echo 130 || echo 143)
    [[ $rc -eq $expected ]] || fail "SIG$signal: exit code $rc, expected $expected"
    [[ ! -e $work/stopped.png ]] || fail "SIG$signal: the picture was taken before the signal"
    nothing_left "$id" "$(images_of_run)"
done
echo "demo: picture of ${width}x${height} ($size bytes), nothing left behind after the end, SIGTERM and SIGINT"
