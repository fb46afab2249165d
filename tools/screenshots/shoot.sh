#!/usr/bin/env bash
# shoot.sh: pictures of the device page after a real scan of simulated instruments, in a light and
# a dark palette. Everything runs inside a network lab that is torn down afterwards, also on
# failure: the scan broadcasts on every interface it sees, so it must never run in the default
# namespace. Needs root (for the lab) and Xvfb.
#
# usage: tools/screenshots/shoot.sh BUILD_DIR [OUTPUT_DIR]
#   writes OUTPUT_DIR/device-page-light.png and device-page-dark.png (default: docs/screenshots)

set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(realpath -- "${1:?usage: shoot.sh BUILD_DIR [OUTPUT_DIR]}")
out=$(realpath -m -- "${2:-$here/../../docs/screenshots}")
driver=$build/tools/screenshots/dm_screenshot
simulator=$build/tools/simulator/dm_simulator

for program in "$driver" "$simulator"; do
    [[ -x $program ]] || { echo "shoot.sh: $program is missing; build the project first" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "shoot.sh: Xvfb is not installed" >&2; exit 1; }
mkdir -p "$out"

exec "$here/../lab/netlab.sh" run --lab "$here/screenshot-lab.json" --simulator "$simulator" --timeout 120 \
    -- "$here/in-lab.sh" "$driver" "$out"
