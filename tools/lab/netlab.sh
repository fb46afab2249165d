#!/usr/bin/env bash
# netlab.sh: a lab of Linux network namespaces with simulated instruments, for tests, screenshots
# and benchmarks that must broadcast. See tools/lab/README.md.
#
# Every link, address and route is made inside the lab's own namespaces: veth pairs are created
# inside the lab's switch namespace and their ends moved to other lab namespaces. Every `ip`
# command goes through lab_ip/lab_exec, which refuse any namespace that is not this lab's, so the
# default namespace is never touched.

set -u -o pipefail

readonly SKIP_CODE=77
readonly SKIP_MESSAGE="network lab needs root and iproute2 (ip netns): skipped"
readonly NS_PREFIX="dmlab-"
# How long simulators get to bind their sockets, and to exit when asked.
readonly READY_TIMEOUT_S=20
readonly STOP_TIMEOUT_S=5
# One place for every lab of the machine: reaping decides by what it finds here.
readonly STATE_ROOT=/run/dmlab
# A lab directory is made as "$STATE_ROOT/.claim.<pid>.<start time>.XXXXXX" with its owner file
# in it and renamed to its id in one step, so no lab is ever seen without its owner.
readonly CLAIM_PREFIX=.claim.
# What this script cannot prove (a lab directory without a readable owner, as an older copy of
# this script leaves for a moment; a lab namespace without a state directory) is left alone while
# anything runs in its namespaces or while it is younger than this.
readonly ORPHAN_AGE_S=60
# A test may hold a `run` right after it has claimed its lab (DM_NETLAB_TEST_HOLD, below), for
# at most this long.
readonly HOLD_TIMEOUT_S=120

LAB_ID=""
LAB_DIR=""
CMD_PID=""
CLEANED=0

usage() {
    cat >&2 <<'EOF'
usage: netlab.sh run  --lab FILE --simulator BIN [--generate SEG=N,M,S[,FIRST]]... [--timeout S] -- COMMAND...
       netlab.sh up   --lab FILE --simulator BIN [--generate SEG=N,M,S[,FIRST]]...
       netlab.sh exec ID -- COMMAND...
       netlab.sh down ID|all
       netlab.sh list
       netlab.sh reap
EOF
    exit 2
}

say() { echo "netlab: $*" >&2; }
die() {
    say "$*"
    exit 1
}

skip() {
    echo "$SKIP_MESSAGE${1:+ ($1)}" >&2
    exit "$SKIP_CODE"
}

require_lab_tools() {
    [[ $(id -u) -eq 0 ]] || skip "not root"
    command -v ip >/dev/null 2>&1 || skip "no ip command"
    ip netns list >/dev/null 2>&1 || skip "ip netns does not work"
    mkdir -p "$STATE_ROOT" 2>/dev/null || skip "cannot create $STATE_ROOT"
}

# ---- The only ways this script runs ip ------------------------------------------------------

is_lab_ns() { [[ $1 =~ ^${NS_PREFIX}[0-9a-f]{6}-[a-z0-9-]+$ ]]; }

own_ns() {
    [[ -n $LAB_ID && $1 == "${NS_PREFIX}${LAB_ID}-"* ]] && is_lab_ns "$1" \
        || die "refusing to touch namespace '$1' (not lab $LAB_ID)"
}

lab_ip() {
    local ns=$1
    shift
    own_ns "$ns"
    ip -n "$ns" "$@"
}

lab_exec() {
    local ns=$1
    shift
    own_ns "$ns"
    ip netns exec "$ns" "$@"
}

lab_ns_add() {
    own_ns "$1"
    ip netns add "$1" || return 1
    echo "$1" >>"$LAB_DIR/namespaces"
    lab_ip "$1" link set dev lo up
    # IPv6 only adds noise (router solicitations, DAD) to the segments.
    lab_exec "$1" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 \
        >/dev/null 2>&1 || true
}

# Namespaces of any lab (for reaping), by name only.
ns_of_lab() {
    ip netns list 2>/dev/null | awk '{print $1}' | grep -E "^${NS_PREFIX}$1-" || true
}

# ---- Ownership ------------------------------------------------------------------------------

start_time_of() { sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | awk '{print $20}'; }

# "PID START": that process, if it still runs (the start time tells it from a later process that
# got the same id).
process_alive() {
    local pid=${1%% *} started=${1#* }
    [[ $1 =~ ^[0-9]+\ [0-9]+$ && -d /proc/$pid && $(start_time_of "$pid") == "$started" ]]
}

# The owner of lab directory $1: "alive", "gone" (recorded and provably ended) or "unknown" (no
# owner file, or one this script did not write).
owner_state() {
    local owner
    owner=$(cat "$1/owner" 2>/dev/null) || {
        echo unknown
        return
    }
    if [[ $owner == manual ]]; then
        echo alive
    elif [[ $owner =~ ^[0-9]+\ [0-9]+$ ]]; then
        process_alive "$owner" && echo alive || echo gone
    else
        echo unknown
    fi
}

owner_alive() { [[ $(owner_state "$1") == alive ]]; }

# Whether any process runs in one of lab $1's namespaces.
lab_busy() {
    local ns
    for ns in $(ns_of_lab "$1"); do
        [[ -n $(ip netns pids "$ns" 2>/dev/null) ]] && return 0
    done
    return 1
}

# The session this script runs in, as "SID START" of its leader: manual labs remember it, so that
# `down all` takes only the labs of the session that asks.
session_of_caller() {
    local sid
    sid=$(ps -o sid= -p $$ 2>/dev/null | tr -d ' ')
    [[ $sid =~ ^[0-9]+$ ]] && echo "$sid $(start_time_of "$sid")"
}

# Claims a new lab: its state directory appears under a free id, in one rename, with the owner
# file ($1: "PID START" of a `run`, or "manual") already in it. Sets LAB_ID and LAB_DIR.
new_lab() {
    local owner=$1 claim try id
    claim=$(mktemp -d "$STATE_ROOT/$CLAIM_PREFIX$$.$(start_time_of $$).XXXXXX") || die "cannot create a lab directory"
    echo "$owner" >"$claim/owner"
    [[ $owner == manual ]] && session_of_caller >"$claim/session"
    : >"$claim/namespaces"
    : >"$claim/pids"
    for try in $(seq 1 50); do
        id=$(printf '%06x' $(((RANDOM << 15 ^ RANDOM ^ $$ << 4 ^ try) & 0xffffff)))
        [[ -z $(ns_of_lab "$id") ]] || continue
        # RENAME_NOREPLACE: another lab that took this id in the meantime keeps it.
        mv -T -n "$claim" "$STATE_ROOT/$id" 2>/dev/null
        if [[ ! -e $claim ]]; then
            LAB_ID=$id
            LAB_DIR=$STATE_ROOT/$id
            return 0
        fi
    done
    rm -rf -- "$claim"
    die "no free lab id"
}

# For tests of this script: with DM_NETLAB_TEST_HOLD=PREFIX, a `run` that has claimed its lab
# creates PREFIX.claimed (holding the lab id) and waits for PREFIX.go before it builds anything.
test_hold() {
    local prefix=${DM_NETLAB_TEST_HOLD:-}
    [[ -n $prefix ]] || return 0
    echo "$LAB_ID" >"$prefix.claimed"
    for _ in $(seq 1 $((HOLD_TIMEOUT_S * 10))); do
        [[ -e $prefix.go ]] && return 0
        sleep 0.1
    done
    die "held for ${HOLD_TIMEOUT_S} s without $prefix.go"
}

# ---- Tear-down ------------------------------------------------------------------------------

# Ends a process that this lab started, by id, if it still lives in one of the lab's namespaces
# (or, for the command wrapper, is the recorded pid), TERM first and KILL after STOP_TIMEOUT_S.
stop_pids() {
    local pids=("$@") pid
    ((${#pids[@]})) || return 0
    kill -TERM "${pids[@]}" 2>/dev/null
    for _ in $(seq 1 $((STOP_TIMEOUT_S * 10))); do
        local alive=0
        for pid in "${pids[@]}"; do
            kill -0 "$pid" 2>/dev/null && alive=1
        done
        ((alive)) || return 0
        sleep 0.1
    done
    kill -KILL "${pids[@]}" 2>/dev/null
    return 0
}

teardown_lab() {
    local id=$1 dir=$STATE_ROOT/$1 ns pid
    local -a pids=() namespaces=()
    mapfile -t namespaces < <({ cat "$dir/namespaces" 2>/dev/null; ns_of_lab "$id"; } | sort -u)
    # Simulators first (recorded ids), then anything else still inside the lab's namespaces.
    for pid in $(cat "$dir/pids" 2>/dev/null); do
        ns=$(ip netns identify "$pid" 2>/dev/null) || continue
        [[ $ns == "${NS_PREFIX}${id}-"* ]] && pids+=("$pid")
    done
    stop_pids "${pids[@]}"
    pids=()
    for ns in "${namespaces[@]}"; do
        [[ $ns == "${NS_PREFIX}${id}-"* ]] && is_lab_ns "$ns" || continue
        mapfile -t -O "${#pids[@]}" pids < <(ip netns pids "$ns" 2>/dev/null)
    done
    stop_pids "${pids[@]}"
    for ns in "${namespaces[@]}"; do
        [[ $ns == "${NS_PREFIX}${id}-"* ]] && is_lab_ns "$ns" || continue
        ip netns del "$ns" 2>/dev/null
    done
    rm -rf "$dir"
}

# Removes what provably has no owner any more: a lab whose recorded owner has ended; a claim
# whose maker has ended; and, because every copy of this script makes a lab's state directory
# before its first namespace and removes it after its last, lab namespaces without a state
# directory. What cannot be proven is left while it is busy or young (see ORPHAN_AGE_S). Labs of
# `up` belong to their user and are never reaped.
reap_stale() {
    local dir id ns now
    now=$(date +%s)
    for dir in "$STATE_ROOT"/*/; do
        [[ -d $dir ]] || continue
        id=$(basename "$dir")
        [[ $id =~ ^[0-9a-f]{6}$ ]] || continue
        case $(owner_state "$dir") in
            alive) continue ;;
            unknown)
                lab_busy "$id" && continue
                (($(stat -c %Y "$dir" 2>/dev/null || echo "$now") > now - ORPHAN_AGE_S)) && continue
                ;;
        esac
        say "removing stale lab $id"
        teardown_lab "$id"
    done
    for dir in "$STATE_ROOT/$CLAIM_PREFIX"*/; do
        [[ -d $dir ]] || continue
        local maker=${dir#"$STATE_ROOT/$CLAIM_PREFIX"}
        maker=${maker%%/}
        maker=${maker%.*}
        process_alive "${maker/./ }" && continue
        rm -rf -- "$dir"
    done
    local -A seen=()
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do
        is_lab_ns "$ns" || continue
        id=${ns#"$NS_PREFIX"}
        id=${id%%-*}
        [[ -d $STATE_ROOT/$id || -n ${seen[$id]:-} ]] && continue
        seen[$id]=1
        orphan_lab "$id" || continue
        say "removing stale lab $id"
        teardown_lab "$id"
    done
}

# Lab namespaces without a state directory: only once nothing has run in them for a while, in
# case their directory was lost by hand while they were in use.
orphan_lab() {
    local ns now
    now=$(date +%s)
    lab_busy "$1" && return 1
    for ns in $(ns_of_lab "$1"); do
        (($(stat -c %Y "/run/netns/$ns" 2>/dev/null || echo "$now") > now - ORPHAN_AGE_S)) && return 1
    done
    return 0
}

show_logs() {
    local log
    for log in "$LAB_DIR"/sim-*.log; do
        [[ -f $log ]] || continue
        say "--- last lines of $(basename "$log")"
        tail -n 30 "$log" >&2
    done
}

cleanup() {
    ((CLEANED)) && return
    CLEANED=1
    trap '' INT TERM
    if [[ -n $CMD_PID ]]; then
        stop_pids "$CMD_PID"
        wait "$CMD_PID" 2>/dev/null
    fi
    [[ -n $LAB_ID ]] && teardown_lab "$LAB_ID"
}

on_signal() {
    say "interrupted ($1), tearing the lab down"
    cleanup
    [[ $1 == INT ]] && exit 130
    exit 143
}

# ---- Building -------------------------------------------------------------------------------

SIMULATOR=""
LAB_FILE=""
GENERATE_ARGS=()
TIMEOUT_S=240
PORT_COUNTER=0
HOST_NS=""
SWITCH_NS=""
ROUTER_NS=""

simulator_args() { printf '%s\0' --config "$LAB_FILE" "${GENERATE_ARGS[@]}"; }

# Plugs namespace $3 into the bridge of segment $1 through a veth pair whose switch end is $2 and
# whose other end is named $4 in $3. The pair is made in the switch namespace.
attach() {
    local segment=$1 port=$2 ns=$3 ifname=$4 temp="t-$((PORT_COUNTER++))"
    lab_ip "$SWITCH_NS" link add name "$port" type veth peer name "$temp" || return 1
    lab_ip "$SWITCH_NS" link set dev "$port" master "br-$segment" up || return 1
    lab_ip "$SWITCH_NS" link set dev "$temp" netns "$ns" || return 1
    lab_ip "$ns" link set dev "$temp" name "$ifname" || return 1
    lab_ip "$ns" link set dev "$ifname" up
}

ensure_bridge() {
    lab_ip "$SWITCH_NS" link show dev "br-$1" >/dev/null 2>&1 && return 0
    lab_ip "$SWITCH_NS" link add name "br-$1" type bridge || return 1
    lab_ip "$SWITCH_NS" link set dev "br-$1" up
}

build_lab() {
    local plan=$1 kind a b c d e f _
    local -a devns=()
    # Namespaces first, then segments, then the device namespaces with their addresses.
    while read -r kind a b c d e f _; do
        [[ $kind == ns ]] || continue
        case $a in
            host) HOST_NS=$b ;;
            switch) SWITCH_NS=$b ;;
            router) ROUTER_NS=$b ;;
            *) die "bad plan line: ns $a $b" ;;
        esac
        lab_ns_add "$b" || { [[ $a == host ]] && skip "cannot create namespaces"; die "cannot create namespace $b"; }
    done <"$plan"
    [[ -n $HOST_NS && -n $SWITCH_NS ]] || die "plan without host or switch namespace"
    [[ -n $ROUTER_NS ]] && lab_exec "$ROUTER_NS" sysctl -qw net.ipv4.ip_forward=1 >/dev/null
    # Host interfaces before routes: a routed segment's route leaves through its "via" interface.
    while read -r kind a b c d e f _; do
        [[ $kind == lan ]] || continue # SEGMENT HOSTIF HOST/PREFIX BROADCAST
        ensure_bridge "$a" && attach "$a" "h-$a" "$HOST_NS" "$b" \
            && lab_ip "$HOST_NS" addr add "$c" broadcast "$d" dev "$b" || return 1
    done <"$plan"
    while read -r kind a b c d e f _; do
        [[ $kind == routed ]] || continue # SEGMENT VIA ROUTER/PREFIX UPLINK/PREFIX SUBNET/PREFIX HOSTIF-OF-VIA
        ensure_bridge "$a" && ensure_bridge "$b" \
            && attach "$a" "r-$a" "$ROUTER_NS" "dn-$a" && lab_ip "$ROUTER_NS" addr add "$c" brd + dev "dn-$a" \
            && attach "$b" "u-$a" "$ROUTER_NS" "up-$a" && lab_ip "$ROUTER_NS" addr add "$d" brd + dev "up-$a" \
            && lab_ip "$HOST_NS" route add "$e" via "${d%/*}" dev "$f" || return 1
    done <"$plan"
    while read -r kind a b c d e f _; do
        case $kind in
            devns) # SEGMENT PART NAME LOGFILE READYFILE GATEWAY|-
                lab_ns_add "$c" && ensure_bridge "$a" && attach "$a" "d-$a-$b" "$c" eth0 || return 1
                devns+=("$c")
                ;;
            addr) # NAME IP/PREFIX
                echo "address add $b brd + dev eth0" >>"$LAB_DIR/addr-$a"
                ;;
        esac
    done <"$plan"
    local ns
    for ns in "${devns[@]}"; do
        if [[ -f $LAB_DIR/addr-$ns ]]; then
            lab_ip "$ns" -batch "$LAB_DIR/addr-$ns" || return 1
        fi
    done
    while read -r kind a b c d e f _; do
        [[ $kind == devns && $f != - ]] || continue
        lab_ip "$c" route add default via "$f" || return 1
    done <"$plan"
}

start_simulators() {
    local plan=$1 watch=$2 kind segment part ns log ready pid
    local -a args started=() readies=()
    mapfile -d '' args < <(simulator_args)
    while read -r kind segment part ns log ready _; do
        [[ $kind == devns && -f $LAB_DIR/addr-$ns ]] || continue
        own_ns "$ns"
        local -a extra=(--segment "$segment" --part "$part" --log "$log" --ready-file "$ready")
        # Started directly (not through lab_exec) so that $! is the simulator itself; own_ns
        # above has checked the namespace.
        if [[ -n $watch ]]; then
            ip netns exec "$ns" "$SIMULATOR" "${args[@]}" "${extra[@]}" --watch-pid "$watch" </dev/null >>"$log" 2>&1 &
        else
            setsid ip netns exec "$ns" "$SIMULATOR" "${args[@]}" "${extra[@]}" </dev/null >>"$log" 2>&1 &
        fi
        pid=$!
        echo "$pid" >>"$LAB_DIR/pids"
        started+=("$pid")
        readies+=("$ready")
    done <"$plan"
    local k
    for k in "${!started[@]}"; do
        for _ in $(seq 1 $((READY_TIMEOUT_S * 10))); do
            [[ -s ${readies[k]} ]] && break
            kill -0 "${started[k]}" 2>/dev/null || break
            sleep 0.1
        done
        if [[ ! -s ${readies[k]} ]]; then
            say "simulator ${started[k]} did not start"
            return 1
        fi
    done
    say "lab $LAB_ID: ${#started[@]} simulators ready"
}

# Plan, namespaces, descriptor and simulators of a new lab. $1: pid the simulators watch, or "".
create_lab() {
    local watch=$1
    [[ -f $LAB_FILE ]] || die "no lab file '$LAB_FILE'"
    [[ -x $SIMULATOR ]] || die "no simulator program '$SIMULATOR'"
    local -a args
    mapfile -d '' args < <(simulator_args)
    local plan=$LAB_DIR/plan
    "$SIMULATOR" "${args[@]}" --plan --lab-id "$LAB_ID" --lab-dir "$LAB_DIR" >"$plan" || die "lab file rejected"
    # The plan's words go into commands: nothing but plain names, addresses and paths.
    grep -qvE '^[A-Za-z0-9_./:+ -]*$' "$plan" && die "unexpected characters in the plan"
    "$SIMULATOR" "${args[@]}" --describe "$LAB_DIR/descriptor.json" --lab-id "$LAB_ID" --lab-dir "$LAB_DIR" \
        || die "cannot write the descriptor"
    build_lab "$plan" || {
        say "building lab $LAB_ID failed"
        return 1
    }
    start_simulators "$plan" "$watch" || {
        show_logs
        return 1
    }
}

lab_environment() {
    printf '%s\0' "DM_LAB_ID=$LAB_ID" "DM_LAB_DIR=$LAB_DIR" "DM_LAB_DESCRIPTOR=$LAB_DIR/descriptor.json" \
        "DM_LAB_HOST_NS=$HOST_NS"
}

parse_build_options() {
    while (($#)); do
        case $1 in
            --lab) LAB_FILE=$(realpath -- "${2:?}"); shift 2 ;;
            --simulator) SIMULATOR=${2:?}; shift 2 ;;
            --generate) GENERATE_ARGS+=(--generate "${2:?}"); shift 2 ;;
            --timeout) TIMEOUT_S=${2:?}; shift 2 ;;
            --) shift; REST=("$@"); return 0 ;;
            *) usage ;;
        esac
    done
    REST=()
}

# ---- Modes ----------------------------------------------------------------------------------

mode_run() {
    parse_build_options "$@"
    ((${#REST[@]})) || usage
    [[ $TIMEOUT_S =~ ^[0-9]+$ ]] || usage
    require_lab_tools
    reap_stale
    trap cleanup EXIT
    trap 'on_signal INT' INT
    trap 'on_signal TERM' TERM
    new_lab "$$ $(start_time_of $$)"
    test_hold
    create_lab "$$" || exit 1
    local -a env
    mapfile -d '' env < <(lab_environment)
    # In the background, so that a signal reaches the trap at once; timeout bounds the command.
    own_ns "$HOST_NS"
    timeout --kill-after=5 "$TIMEOUT_S" ip netns exec "$HOST_NS" env "${env[@]}" "${REST[@]}" &
    CMD_PID=$!
    local rc=0 started=$SECONDS
    wait "$CMD_PID" || rc=$?
    CMD_PID=""
    # 124: timeout stopped it; 137: killed, by timeout's second try or by someone else (the
    # kernel's out-of-memory killer, say).
    if ((rc == 124 || (rc == 137 && SECONDS - started >= TIMEOUT_S))); then
        say "command timed out after ${TIMEOUT_S} s"
    elif ((rc == 137)); then
        say "command was killed (SIGKILL) after $((SECONDS - started)) s"
    fi
    ((rc != 0)) && show_logs
    exit "$rc"
}

mode_up() {
    parse_build_options "$@"
    ((${#REST[@]} == 0)) || usage
    require_lab_tools
    reap_stale
    new_lab manual
    if ! create_lab ""; then
        teardown_lab "$LAB_ID"
        exit 1
    fi
    local -a env
    mapfile -d '' env < <(lab_environment)
    printf 'export %q\n' "${env[@]}" >"$LAB_DIR/env"
    echo "$LAB_ID"
    say "lab $LAB_ID is up: host namespace $HOST_NS, descriptor $LAB_DIR/descriptor.json"
    say "run commands with: $0 exec $LAB_ID -- COMMAND; remove it with: $0 down $LAB_ID"
}

mode_exec() {
    (($# >= 3)) && [[ $2 == -- ]] || usage
    require_lab_tools
    local id=$1
    shift 2
    [[ $id =~ ^[0-9a-f]{6}$ && -f $STATE_ROOT/$id/env ]] || die "no lab $id"
    LAB_ID=$id
    LAB_DIR=$STATE_ROOT/$id
    HOST_NS=${NS_PREFIX}${id}-h
    local -a env
    mapfile -d '' env < <(lab_environment)
    lab_exec "$HOST_NS" env "${env[@]}" "$@"
}

mode_down() {
    (($# == 1)) || usage
    require_lab_tools
    local id dir
    if [[ $1 == all ]]; then
        # The manual labs of this session and the stale ones. A lab of a running `run` belongs to
        # its owner, a manual lab of another session (another engineer's) to that session.
        local session
        session=$(session_of_caller)
        for dir in "$STATE_ROOT"/*/; do
            id=$(basename "$dir")
            [[ $id =~ ^[0-9a-f]{6}$ && $(cat "$dir/owner" 2>/dev/null) == manual ]] || continue
            if [[ -n $session && $(cat "$dir/session" 2>/dev/null) == "$session" ]]; then
                teardown_lab "$id"
            else
                say "leaving lab $id of another session (netlab.sh down $id removes it)"
            fi
        done
        reap_stale
        return 0
    fi
    [[ $1 =~ ^[0-9a-f]{6}$ ]] || die "not a lab id: $1"
    teardown_lab "$1"
}

mode_list() {
    require_lab_tools
    local dir id
    for dir in "$STATE_ROOT"/*/; do
        [[ -d $dir ]] || continue
        id=$(basename "$dir")
        printf '%s owner=%s (%s) namespaces=%s\n' "$id" "$(cat "$dir/owner" 2>/dev/null)" "$(owner_state "$dir")" \
            "$(ns_of_lab "$id" | wc -l)"
    done
}

(($#)) || usage
mode=$1
shift
case $mode in
    run) mode_run "$@" ;;
    up) mode_up "$@" ;;
    exec) mode_exec "$@" ;;
    down) mode_down "$@" ;;
    list) mode_list ;;
    reap) require_lab_tools; reap_stale ;;
    *) usage ;;
esac
