#!/usr/bin/env bash
# a11y-session.sh COMMAND...: runs COMMAND on an X server of its own (Xvfb, no TCP) inside a D-Bus
# session of its own with the accessibility bus up, as a desktop with assistive technology
# enabled would have it: Qt's AT-SPI bridge then sends its events over D-Bus. Everything it
# starts ends with it; the throw-away home and runtime folders are removed.

set -euo pipefail

for program in Xvfb dbus-run-session /usr/libexec/at-spi-bus-launcher; do
    command -v "$program" >/dev/null || {
        echo "a11y-session.sh: $program is missing (Debian: xvfb, dbus, at-spi2-core)" >&2
        exit 77
    }
done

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
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [[ -s $scratch/display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$scratch/xvfb.log" >&2; exit 1; }
    sleep 0.1
done
[[ -s $scratch/display ]] || { echo "a11y-session.sh: Xvfb did not start" >&2; exit 1; }

# A desktop session starts the accessibility bus at log-in; here the first call to it starts it
# (D-Bus activation), before COMMAND looks for it. dbus-run-session ends the session bus, and the
# accessibility bus it activated, with COMMAND.
# shellcheck disable=SC2016
env -u SESSION_MANAGER -u DBUS_SESSION_BUS_ADDRESS -u AT_SPI_BUS_ADDRESS \
    DISPLAY=":$(head -n1 "$scratch/display")" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" \
    dbus-run-session -- bash -c '
        dbus-send --session --print-reply --reply-timeout=10000 --dest=org.a11y.Bus /org/a11y/bus \
            org.a11y.Bus.GetAddress >/dev/null || { echo "a11y-session.sh: no accessibility bus" >&2; exit 1; }
        exec "$@"' a11y-session "$@"
