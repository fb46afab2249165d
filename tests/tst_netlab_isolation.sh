#!/usr/bin/env bash
# Two labs side by side must leave each other alone: lab A is held right after it has claimed its
# id (before it has built anything), lab B starts meanwhile and reaps, then a third reaper and a
# third lab run while A and B both run. A and B check at their end that every namespace they had
# is still there with its simulator. Beside them, a lab whose owner has provably ended and a claim
# of an ended process must be reaped, and a lab directory without an owner (as an older copy of
# the script leaves it for a moment) and a claim of a running process must not be.
#
# usage: tst_netlab_isolation.sh SIMULATOR LAB_FILE   (root; exits 77 without the lab tools)

set -euo pipefail

simulator=$1
lab_file=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
netlab=$here/../tools/lab/netlab.sh
state=/run/dmlab

if [[ $(id -u) -ne 0 ]] || ! command -v ip >/dev/null || ! ip netns list >/dev/null 2>&1; then
    echo "network lab needs root and iproute2 (ip netns): skipped" >&2
    exit 77
fi
mkdir -p "$state"

work=$(mktemp -d)
jobs_started=()
fake=()
cleanup() {
    touch "$work/A.go" "$work/A.finish" "$work/B.finish"
    local pid
    for pid in "${jobs_started[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${jobs_started[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    local item
    for item in "${fake[@]}"; do
        case $item in
            ns:*) ip netns del "${item#ns:}" 2>/dev/null || true ;;
            *) rm -rf -- "$item" ;;
        esac
    done
    rm -rf -- "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# wait_for FILE SECONDS
wait_for() {

    for _ in $(seq 1 $(($2 * 10))); do
        [[ -e $1 ]] && return 0
        sleep 0.1
    done
    fail "no $1 after $2 s"
}

free_id() {
    local id
    while :; do
        id=$(printf '%06x' $((RANDOM << 9 ^ RANDOM)))
        [[ ! -e $state/$id ]] && ! ip netns list | grep -q "^dmlab-$id-" && break
    done
    echo "$id"
}

start_time_of() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $20}'; }

lab_namespaces() { ip netns list | awk '{print $1}' | grep "^dmlab-$1-" | sort || true; }

# What runs inside lab A and lab B: note the lab's namespaces, say it runs, wait for the end of
# the test, then check that all of them and their simulators are still there.
cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
name=$1 work=$2
ip netns list | awk '{print $1}' | grep "^dmlab-$DM_LAB_ID-" | sort >"$work/$name.ns"
[[ -s $work/$name.ns ]] || { echo "$name: no namespaces" >&2; exit 2; }
touch "$work/$name.running"
for _ in $(seq 1 1200); do [[ -e $work/$name.finish ]] && break; sleep 0.1; done
[[ -e $work/$name.finish ]] || { echo "$name: never released" >&2; exit 2; }
if ! diff <(ip netns list | awk '{print $1}' | grep "^dmlab-$DM_LAB_ID-" | sort) "$work/$name.ns" >&2; then
    echo "$name: namespaces changed under it" >&2
    exit 3
fi
for ns in $(grep -E '^dmlab-[0-9a-f]{6}-d' "$work/$name.ns"); do
    [[ -n $(ip netns pids "$ns") ]] || { echo "$name: simulator in $ns gone" >&2; exit 4; }
done
[[ -f $DM_LAB_DIR/owner ]] || { echo "$name: state directory gone" >&2; exit 5; }
INNER

# A lab whose owner has ended, with a namespace of its own: any reaper must remove it.
sleep 0 &
dead=$!
wait "$dead"
# The namespace comes first: the reaper of another lab test may remove the stale lab as soon as
# its directory names a dead owner, and must not find the namespace half made.
stale=$(free_id)
ip netns add "dmlab-$stale-h"
fake+=("$state/$stale" "ns:dmlab-$stale-h")
mkdir "$state/$stale"
echo "dmlab-$stale-h" >"$state/$stale/namespaces"
echo "$dead 1" >"$state/$stale/owner"

# A lab directory without an owner file, young: its maker may be about to write the owner.
unknown=$(free_id)
mkdir "$state/$unknown"
fake+=("$state/$unknown")

# Claims: one of this running shell (kept), one of an ended process (removed).
live_claim=$state/.claim.$$.$(start_time_of $$).test01
dead_claim=$state/.claim.$dead.1.test02
mkdir "$live_claim" "$dead_claim"
fake+=("$live_claim" "$dead_claim")

DM_NETLAB_TEST_HOLD=$work/A bash "$netlab" run --lab "$lab_file" --simulator "$simulator" --timeout 180 \
    -- bash "$work/inner.sh" A "$work" &
job_a=$!
jobs_started+=("$job_a")
wait_for "$work/A.claimed" 30
id_a=$(cat "$work/A.claimed")
[[ $(cat "$state/$id_a/owner") =~ ^[0-9]+\ [0-9]+$ ]] || fail "lab A claimed without its owner"
[[ -z $(lab_namespaces "$id_a") ]] || fail "lab A built before it was released"

bash "$netlab" run --lab "$lab_file" --simulator "$simulator" --timeout 180 -- bash "$work/inner.sh" B "$work" &
job_b=$!
jobs_started+=("$job_b")
wait_for "$work/B.running" 60

# B reaped on its way in, while A held nothing but its directory.
[[ -d $state/$id_a ]] || fail "lab B removed lab A's directory"
[[ ! -e $state/$stale ]] || fail "the lab of an ended owner was not reaped"
[[ -z $(lab_namespaces "$stale") ]] || fail "the namespace of an ended owner was not reaped"
[[ -d $state/$unknown ]] || fail "a young lab directory without an owner was reaped"
[[ -d $live_claim ]] || fail "the claim of a running process was removed"
[[ ! -e $dead_claim ]] || fail "the claim of an ended process was kept"

touch "$work/A.go"
wait_for "$work/A.running" 60

# With A and B both running: another reaper, and a whole third lab from start to end.
bash "$netlab" reap
bash "$netlab" run --lab "$lab_file" --simulator "$simulator" --timeout 60 -- true || fail "a third lab failed"
bash "$netlab" list >&2

touch "$work/A.finish" "$work/B.finish"
rc_a=0
rc_b=0
wait "$job_a" || rc_a=$?
wait "$job_b" || rc_b=$?
jobs_started=()
((rc_a == 0)) || fail "lab A ended with $rc_a"
((rc_b == 0)) || fail "lab B ended with $rc_b"

id_b=$(head -n1 "$work/B.ns" | sed 's/^dmlab-\([0-9a-f]*\)-.*/\1/')
for id in "$id_a" "$id_b"; do
    [[ -z $(lab_namespaces "$id") && ! -e $state/$id ]] || fail "lab $id was not torn down by its owner"
done
[[ -d $state/$unknown ]] || fail "a young lab directory without an owner was reaped"
echo "two labs side by side: both kept their namespaces"
