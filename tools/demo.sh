#!/usr/bin/env bash
# demo.sh: the device manager against a simulated lab, on a machine without instruments. Builds
# the application, the instrument simulator and the screenshot driver (build-demo, Release),
# writes sample firmware images, starts the lab of tools/demo/demo-lab.json in network namespaces
# (tools/lab/netlab.sh) and the window inside it, on the user's display or, without one, under
# Xvfb with a screenshot. When the window closes, or on Ctrl+C or SIGTERM, the lab, the images
# and the demo's settings are removed.
#
# usage: tools/demo.sh [--screenshot FILE] [--use-build DIR] [--timeout S]   (as root)
#
# Needs root for the namespaces; without it, it says what to run and exits with 77.

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
demo=$root/tools/demo
# shellcheck source-path=SCRIPTDIR source=lab/xvfb.sh
source "$root/tools/lab/xvfb.sh"

readonly NEEDS_ROOT=77
# The window may stay open for a working day; a screenshot takes seconds.
readonly WINDOW_TIMEOUT_S=28800
readonly SCREENSHOT_TIMEOUT_S=120

usage() {
    cat <<'EOF'
usage: tools/demo.sh [--screenshot FILE] [--use-build DIR] [--timeout S]   (as root)

Starts the device manager inside a simulated lab of instruments (network namespaces, needs root).
  --screenshot FILE  under Xvfb: press Scan, save the window as FILE (PNG) and quit
  --use-build DIR    take the programs of an existing build directory instead of building
  --timeout S        end the demo after S seconds (default: 8 hours, 120 s with --screenshot)
Without a usable display the window runs under Xvfb and the screenshot goes to
./devicemanager-demo.png. Everything the demo makes is removed when it ends.
EOF
}

printf -v arguments ' %q' "$@"
screenshot=""
use_build=""
timeout_s=""
while (($#)); do
    case $1 in
        --screenshot) screenshot=${2:?--screenshot needs a file}; shift 2 ;;
        --use-build) use_build=${2:?--use-build needs a directory}; shift 2 ;;
        --timeout) timeout_s=${2:?--timeout needs seconds}; shift 2 ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
[[ -z $timeout_s || $timeout_s =~ ^[0-9]+$ ]] || { usage >&2; exit 2; }

say() { echo "demo: $*"; }

if [[ $(id -u) -ne 0 ]]; then
    cat >&2 <<EOF
demo: the simulated lab runs in Linux network namespaces, and making them needs root. Run
    $root/tools/demo.sh${arguments% \'\'}
as root, for example with sudo (the window still runs as you, on your display). Without root,
    $root/tools/run.sh
builds and starts the application without simulated devices: a scan then finds the instruments
of your own network.
EOF
    exit "$NEEDS_ROOT"
fi

# The user who ran sudo, if anyone: the build, the window and the X server run as that user.
invoker=""
invoker_home=$HOME
if [[ -n ${SUDO_UID:-} && ${SUDO_UID} != 0 ]]; then
    invoker=$SUDO_UID
    invoker_home=$(getent passwd "$invoker" | cut -d: -f6)
fi

[[ -z $screenshot ]] || screenshot=$(realpath -m -- "$screenshot")

# ---- Programs -------------------------------------------------------------------------------

"$root/tools/deps.sh"
if ! ip netns list >/dev/null 2>&1; then
    echo "demo: 'ip netns' does not work here, so the simulated lab cannot be made" >&2
    exit "$NEEDS_ROOT"
fi
if [[ -n $use_build ]]; then
    build=$(realpath -- "$use_build")
else
    build=$root/build-demo
    # The build directory belongs to whoever owns the checkout, not to root.
    builder=""
    [[ -n $invoker && $(stat -c %u "$root") == "$invoker" ]] && builder=$invoker
    as_user "$builder" env HOME="$invoker_home" cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DDM_BUILD_TESTS=OFF -DDM_BUILD_BENCH=OFF >/dev/null
    as_user "$builder" env HOME="$invoker_home" cmake --build "$build" --target devicemanager dm_simulator dm_screenshot
fi
app=$build/src/devicemanager
simulator=$build/tools/simulator/dm_simulator
driver=$build/tools/screenshots/dm_screenshot
for program in "$app" "$simulator" "$driver"; do
    [[ -x $program ]] || { echo "demo: $program is missing" >&2; exit 1; }
done

# ---- Where the window goes ------------------------------------------------------------------

# A local X display (":0", "unix:1.0") whose socket exists; a display reached over TCP (as ssh -X
# gives) is out of reach from inside the lab's namespace.
x11_usable() {
    [[ ${DISPLAY:-} =~ ^(unix)?:([0-9]+)(\.[0-9]+)?$ ]] && [[ -S /tmp/.X11-unix/X${BASH_REMATCH[2]} ]]
}

wayland_socket() {
    local name=${WAYLAND_DISPLAY:-}
    [[ -n $name ]] || return 1
    [[ $name == /* ]] || name=${XDG_RUNTIME_DIR:-/run/user/${invoker:-$(id -u)}}/$name
    [[ -S $name ]] || return 1
    # Qt's Wayland platform is a package of its own.
    compgen -G '/usr/lib/*/qt6/plugins/platforms/libqwayland*.so' >/dev/null || return 1
    echo "$name"
}

display=""
if [[ -n $screenshot ]]; then
    mode=xvfb
elif x11_usable; then
    mode=x11
    display=$DISPLAY
    [[ -z ${XAUTHORITY:-} && -f $invoker_home/.Xauthority ]] && export XAUTHORITY=$invoker_home/.Xauthority
elif display=$(wayland_socket); then
    mode=wayland
else
    mode=xvfb
    screenshot=$PWD/devicemanager-demo.png
    if [[ -n ${DISPLAY:-} ]]; then
        say "DISPLAY=$DISPLAY is not a local display that the lab's namespace can reach"
    fi
    say "no display to show the window on: it runs under Xvfb and the screenshot goes to $screenshot"
fi
program=("$app")
[[ -n $screenshot ]] && program=("$driver" --single "$screenshot")
[[ -n $timeout_s ]] || timeout_s=$([[ -n $screenshot ]] && echo "$SCREENSHOT_TIMEOUT_S" || echo "$WINDOW_TIMEOUT_S")

# ---- The demo's own files -------------------------------------------------------------------

scratch=""
lab_pid=""
cleanup() {
    trap '' INT TERM HUP
    if [[ -n $lab_pid ]]; then
        kill -TERM "$lab_pid" 2>/dev/null || true
        wait "$lab_pid" 2>/dev/null || true
    fi
    [[ -n $scratch ]] && rm -rf -- "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# The terminal closed.
trap 'exit 129' HUP

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dm-demo.XXXXXX")
firmware=$scratch/firmware
mkdir -p "$scratch/home" "$scratch/cache" "$scratch/data" "$scratch/runtime" \
    "$scratch/config/Quarnix/DeviceManager"
chmod 700 "$scratch/runtime"
images=$("$demo/firmware-images.sh" "$firmware")
# The firmware page's file dialog starts in the images' folder. The simulated DSPs take the
# stand-in boot program, which the window sends only because in-lab.sh tells it to.
printf '[update]\nfwDefaultDir=%s\nbootProgram=%s\n' "$firmware" "$root/tools/bootimage/stand-in-boot-program.bin" \
    >"$scratch/config/Quarnix/DeviceManager/deviceManagerConfig.ini"
[[ -n $invoker ]] && chown -R "$invoker:$(id -g "$invoker")" "$scratch"

echo
say "a simulated lab: $("$simulator" --config "$demo/demo-lab.json" --check)"
say "  bench a: 10.70.1.0/24 on ethdemo0, bench b: 10.70.2.0/24 on ethdemo1; a serial bridge with a bipolar supply on each"
say "firmware images in $firmware (the firmware page's file dialog opens there):"
while read -r image; do
    case $image in
        *.updt) what="power supplies" ;;
        *.flash) what="beamline instruments and the flash-based power supply (1600)" ;;
        *Communication_DSP*) what="bipolar supplies: the communication DSP" ;;
        *Control_DSP*) what="bipolar supplies: the control DSP" ;;
        *) what="" ;;
    esac
    say "  $image  ${what}"
done <<<"$images"
if [[ -z $screenshot ]]; then
    say "try: Scan; Config on a device to give it another address; Firmware, tick devices of one kind,"
    say "     choose the image for them and Update"
    say "close the window or press Ctrl+C to end the demo: the lab and these files are removed"
fi
echo

# ---- The lab and the window -----------------------------------------------------------------

# In the background, so that a signal reaches the traps at once; the lab script tears its lab
# down when it is stopped.
"$root/tools/lab/netlab.sh" run --lab "$demo/demo-lab.json" --simulator "$simulator" --timeout "$timeout_s" \
    -- bash "$demo/in-lab.sh" "$scratch" "$mode" "$display" "$invoker" -- "${program[@]}" &
lab_pid=$!
rc=0
wait "$lab_pid" || rc=$?
lab_pid=""
if [[ -n $screenshot && $rc -eq 0 ]]; then
    say "screenshot: $screenshot"
fi
exit "$rc"
