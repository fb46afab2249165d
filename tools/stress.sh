#!/usr/bin/env bash
# Runs the whole suite (tools/test.sh) several times while every core is kept busy, to show that
# no test depends on how fast the machine is: a test that waits for a fixed time instead of for
# its event fails here sooner or later.
#
# usage: tools/stress.sh [--runs N] [--workers W]
#   --runs N     runs of tools/test.sh, one after another (default 3)
#   --workers W  stress-ng CPU workers beside them (default: one per core)
#
# Each run's output goes to build-stress/run-K.log. At the end it prints one line per run and
# "N runs, F failures"; the exit code is 1 when any run failed. stress-ng is stopped when the
# script ends, however it ends.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=3
workers=$(nproc 2>/dev/null || echo 2)
while (($#)); do
    case $1 in
        --runs) runs=${2:?--runs needs a number}; shift 2 ;;
        --workers) workers=${2:?--workers needs a number}; shift 2 ;;
        -h | --help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "usage: tools/stress.sh [--runs N] [--workers W]" >&2; exit 2 ;;
    esac
done
[[ $runs =~ ^[1-9][0-9]*$ && $workers =~ ^[1-9][0-9]*$ ]] || { echo "stress: --runs and --workers take a number" >&2; exit 2; }
if ! command -v stress-ng >/dev/null; then
    echo "stress: stress-ng is missing; install it as root (for example with sudo): apt-get install stress-ng" >&2
    exit 1
fi

logs=$root/build-stress
mkdir -p "$logs"
load=""
stop_load() {
    if [[ -n $load ]]; then
        kill -TERM "$load" 2>/dev/null
        wait "$load" 2>/dev/null
        load=""
    fi
}
trap stop_load EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Bounded as well: the load ends by itself a day later should this script be killed outright.
stress-ng --cpu "$workers" --timeout 86400 --quiet &
load=$!
echo "stress: $workers CPU workers of stress-ng (pid $load), $runs runs of tools/test.sh"

failures=0
lines=()
for ((k = 1; k <= runs; k++)); do
    start=$SECONDS
    "$root/tools/test.sh" >"$logs/run-$k.log" 2>&1
    rc=$?
    ((rc == 0)) || ((failures++))
    result=$([[ $rc -eq 0 ]] && echo passed || echo "FAILED (exit code $rc)")
    lines+=("$(printf '  run %d: %s, %d s, load %s' "$k" "$result" $((SECONDS - start)) "$(cut -d' ' -f1 /proc/loadavg)")")
    echo "${lines[-1]}"
    if ((rc != 0)); then
        grep -E '^  [a-z]+ +FAILED|\(Failed\)|\(Timeout\)' "$logs/run-$k.log" | sed 's/^/    /'
    fi
done
stop_load
echo "stress: $runs runs, $failures failures (logs in $logs)"
((failures == 0))
