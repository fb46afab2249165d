#!/usr/bin/env bash
# Installs what is missing, builds the application and its command line (build-release/src) and
# starts the application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/deps.sh"
cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDM_BUILD_TESTS=OFF -DDM_BUILD_BENCH=OFF
cmake --build "$root/build-release" --target devicemanager devicemanager-cli
exec "$root/build-release/src/devicemanager" "$@"
