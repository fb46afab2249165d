#!/usr/bin/env bash
# check-deb.sh: does the Debian package install and start on a clean Debian 12?
#
# 1. builds the package (a Release build in BUILD_DIR, then cpack -G DEB), unless --deb names one;
# 2. runs lintian on it (an error or a warning fails the check);
# 3. debootstraps a minimal bookworm into a fresh folder under /tmp, from the Debian mirror of this
#    machine's apt configuration (or --mirror);
# 4. installs the package there with apt-get (so its dependencies resolve from the mirror; no
#    recommended packages, so the declared dependencies alone must do) and checks that the program
#    finds every library;
# 5. inside a network namespace of its own that has no network (the programs can broadcast: they
#    never run in the machine's namespace), as an unprivileged user of that system: asks
#    devicemanager-cli for its help, starts the window under Xvfb, waits for it, takes a
#    screenshot, quits it with Ctrl+Q and expects exit code 0;
# 6. removes the namespace, the mounts and the folder, also on failure or interruption (a run
#    killed outright leaves namespace dmdeb-<pid>-<n>, the mounts under /tmp/dm-check-deb.*/rootfs
#    and the folder behind: unmount, `ip netns delete` and remove them by hand).
#
# Needs root and the network for the mirror; takes minutes. Not part of the test suite.
#
# usage: tools/package/check-deb.sh [--deb FILE] [--build BUILD_DIR] [--mirror URL]
#                                   [--screenshot FILE] [--keep]
#   --build       build folder for step 1 (default build-package in the repository)
#   --screenshot  where the picture goes (default BUILD_DIR/check-deb.png)
#   --keep        leave the debootstrapped folder for a look (its path is printed); the namespace
#                 and the mounts are removed all the same

set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
suite=bookworm
deb="" build="$repo/build-package" mirror="" screenshot="" keep=0

usage() { sed -n '/^# usage:/,/^$/p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }
while [[ $# -gt 0 ]]; do
    case $1 in
    --deb) deb=$(realpath -- "${2:?}"); shift 2 ;;
    --build) build=$(realpath -m -- "${2:?}"); shift 2 ;;
    --mirror) mirror=${2:?}; shift 2 ;;
    --screenshot) screenshot=$(realpath -m -- "${2:?}"); shift 2 ;;
    --keep) keep=1; shift ;;
    *) usage ;;
    esac
done
screenshot=${screenshot:-$build/check-deb.png}

say() { printf '== %s\n' "$*"; }
die() { printf 'check-deb.sh: %s\n' "$*" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || die "needs root (debootstrap, chroot, network namespaces)"

# Host tools, installed when missing as tools/deps.sh does.
declare -A tools=([debootstrap]=debootstrap [lintian]=lintian [Xvfb]=xvfb [xdotool]=xdotool
    [import]=imagemagick [ip]=iproute2 [dpkg-shlibdeps]=dpkg-dev [findmnt]=util-linux)
missing=()
for tool in "${!tools[@]}"; do
    command -v "$tool" >/dev/null || missing+=("${tools[$tool]}")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    say "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

declare -a timings=()
step_start=0
begin() { say "$1"; step_name=$1; step_start=$SECONDS; }
end() { timings+=("$(printf '%4d s  %s' $((SECONDS - step_start)) "$step_name")"); }

# The mirror of this machine's apt sources that serves the suite itself (not -updates or -security).
find_mirror() {
    local file uri
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $file ]] || continue
        uri=$(awk -v s="$suite" '$1 == "deb" { for (i = 2; i < NF; i++) if ($(i + 1) == s && $i ~ /^https?:/) { print $i; exit } }' "$file")
        [[ -n $uri ]] && { echo "$uri"; return; }
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -f $file ]] || continue
        # deb822 stanzas: the URIs of a stanza whose Suites has the suite.
        uri=$(awk -v s="$suite" '
            /^[[:space:]]*$/ { if (hit && uri != "") { print uri; exit } hit = 0; uri = ""; next }
            /^URIs:/ { uri = $2 }
            /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == s) hit = 1 }
            END { if (hit && uri != "") print uri }' "$file" | head -n 1)
        [[ -n $uri ]] && { echo "$uri"; return; }
    done
    echo "http://deb.debian.org/debian"
}

work="" rootfs="" netns="" xvfb_pid="" app_pid="" uid=""
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    [[ -n $netns ]] && ip netns delete "$netns" 2>/dev/null
    if [[ -n $rootfs && -d $rootfs ]]; then
        # Deepest mounts first; the folder is removed only when nothing is mounted below it.
        local mounts
        mounts=$(findmnt -rn -o TARGET | awk -v r="$rootfs" 'index($0, r "/") == 1' | sort -r)
        for m in $mounts; do umount -l "$m" 2>/dev/null || true; done
        if findmnt -rn -o TARGET | awk -v r="$rootfs" 'index($0, r "/") == 1' | grep -q .; then
            echo "check-deb.sh: mounts left under $rootfs; not removing it" >&2
        elif [[ $keep -eq 1 ]]; then
            echo "kept: $rootfs"
        else
            rm -rf --one-file-system -- "$work"
        fi
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

total_start=$SECONDS

if [[ -z $deb ]]; then
    begin "build a Release build and the package in $build"
    "$repo/tools/deps.sh"
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDM_BUILD_TESTS=OFF -DDM_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build" -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))" --target devicemanager devicemanager-cli dm_package_documents >/dev/null
    rm -f "$build"/*.deb
    (cd "$build" && cpack -G DEB >/dev/null)
    deb=$(ls "$build"/*.deb)
    end
fi
[[ -f $deb ]] || die "no package: $deb"
package=$(dpkg-deb -f "$deb" Package)
say "package $deb ($package $(dpkg-deb -f "$deb" Version))"

begin "lintian"
lintian_out=$(lintian --info --display-info --pedantic --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
if [[ -n $lintian_out ]]; then printf '%s\n' "$lintian_out"; else echo "lintian: no tags"; fi
# Errors and warnings fail the check; informational and pedantic tags are shown only.
if grep -qE '^[EW]: ' <<<"$lintian_out"; then
    echo "check-deb: lintian reports errors or warnings (above)" >&2
    exit 1
fi
end

mirror=${mirror:-$(find_mirror)}
work=$(mktemp -d /tmp/dm-check-deb.XXXXXX)
rootfs=$work/rootfs
begin "debootstrap --variant=minbase $suite from $mirror into $rootfs"
debootstrap --variant=minbase "$suite" "$rootfs" "$mirror" >"$work/debootstrap.log" 2>&1 \
    || { tail -n 20 "$work/debootstrap.log"; die "debootstrap failed"; }
end

begin "apt-get install ./$(basename "$deb") in the clean system"
mount -t proc proc "$rootfs/proc"
cp /etc/resolv.conf "$rootfs/etc/resolv.conf"
# No service of the clean system is to start while packages install.
printf '#!/bin/sh\nexit 101\n' >"$rootfs/usr/sbin/policy-rc.d"
chmod 755 "$rootfs/usr/sbin/policy-rc.d"
cp "$deb" "$rootfs/tmp/"
# shellcheck disable=SC2016 # dpkg-query's own format
before=$(chroot "$rootfs" dpkg-query -W -f='${Package}\n' | wc -l)
chroot "$rootfs" env DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 sh -c \
    "apt-get update -qq && apt-get install -y -qq --no-install-recommends /tmp/$(basename "$deb")" \
    >"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log"; die "the package does not install"; }
# shellcheck disable=SC2016
after=$(chroot "$rootfs" dpkg-query -W -f='${Package}\n' | wc -l)
echo "installed $package and $((after - before - 1)) packages it depends on"
unresolved=$(chroot "$rootfs" sh -c 'ldd /usr/bin/devicemanager /usr/bin/devicemanager-cli' | grep 'not found' || true)
[[ -z $unresolved ]] || { printf '%s\n' "$unresolved"; die "libraries missing on the clean system"; }
chroot "$rootfs" useradd --create-home --shell /bin/sh labuser
uid=$(chroot "$rootfs" id -u labuser)
install -d -m 0700 -o "$uid" -g "$uid" "$rootfs/run/user/$uid"
end

begin "start the program under Xvfb in a network namespace without network"
netns=dmdeb-$$-$RANDOM
ip netns add "$netns"
ip netns exec "$netns" ip link set lo up
echo "interfaces in the namespace: $(ip netns exec "$netns" ip -o link show | awk -F': ' '{print $2}' | tr '\n' ' ')"
# The X server's socket is made on the shared /tmp; the program reaches it through this mount.
mkdir -p /tmp/.X11-unix "$rootfs/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$rootfs/tmp/.X11-unix"
# Xvfb picks a free display and writes its number to fd 3 once it accepts clients.
ip netns exec "$netns" Xvfb -displayfd 3 -nolisten tcp -screen 0 1440x900x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 300); do
    [[ -s $work/display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
[[ -s $work/display ]] || die "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=:$(tr -d '[:space:]' <"$work/display")
export DISPLAY
echo "display $DISPLAY"
in_ns() { ip netns exec "$netns" "$@"; }
in_ns chroot --userspec="$uid:$uid" "$rootfs" env -i HOME=/home/labuser USER=labuser LOGNAME=labuser \
    LANG=C.UTF-8 PATH=/usr/bin:/bin DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="/run/user/$uid" \
    /usr/bin/devicemanager >"$work/app.log" 2>&1 &
app_pid=$!
# The command line program needs no display; its help is all it does here.
in_ns chroot --userspec="$uid:$uid" "$rootfs" env -i HOME=/home/labuser PATH=/usr/bin:/bin \
    /usr/bin/devicemanager-cli --help >"$work/cli.log" 2>&1 || die "devicemanager-cli --help failed: $(cat "$work/cli.log")"
grep -q '^Usage: devicemanager-cli' "$work/cli.log" || die "devicemanager-cli --help: $(cat "$work/cli.log")"
echo "devicemanager-cli --help: $(head -n 1 "$work/cli.log")"
window=$(in_ns timeout 60 xdotool search --sync --onlyvisible --name '^Device Manager$' | head -n 1) \
    || die "no window appeared: $(cat "$work/app.log")"
# The logo page shows for two seconds before the device page.
sleep 3
kill -0 "$app_pid" 2>/dev/null || die "the program ended early: $(cat "$work/app.log")"
mkdir -p "$(dirname "$screenshot")"
in_ns import -display "$DISPLAY" -window "$window" "$screenshot"
echo "screenshot: $screenshot"
end

begin "quit with Ctrl+Q"
in_ns timeout 20 xdotool windowfocus --sync "$window" key ctrl+q || die "cannot send Ctrl+Q to the window"
code=0
for _ in $(seq 1 150); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then
    die "the program did not quit within 15 s"
fi
wait "$app_pid" || code=$?
app_pid=""
[[ -s $work/app.log ]] && { echo "program output:"; sed 's/^/  /' "$work/app.log"; }
[[ $code -eq 0 ]] || die "the program exited with code $code"
echo "the program quit with exit code 0"
end

say "timings"
printf '%s\n' "${timings[@]}"
printf '%4d s  in all\n' $((SECONDS - total_start))
say "the package installs and starts on a clean Debian 12"
