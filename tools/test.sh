#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds and runs the whole test suite: a
# warnings-as-errors debug build, the curated clang-tidy checks of .clang-tidy over src/ with that
# build's compile commands, the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the threaded parts under ThreadSanitizer. Tests that need the network namespace lab run as
# root and skip otherwise.
#
# Every stage runs, whether the ones before it passed or not. At the end it prints each stage's
# result and every test that was skipped, with the reason the test gave; it exits 1 when any
# stage failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
"$root/tools/deps.sh" || exit 1

format_check() {
    local sources
    mapfile -t sources < <(cd "$root" && git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests bench fuzz tools -name '*.cpp' -o -name '*.h')
    cd "$root" && clang-format --dry-run --Werror "${sources[@]}"
}

# The checks of .clang-tidy over the sources of src/, with the compile commands (and the generated
# headers) of the debug build; any finding fails the stage.
tidy_check() {
    [[ -f $root/build/compile_commands.json ]] || { echo "tidy: no build/compile_commands.json (the debug stage makes it)"; return 1; }
    local log=$root/build/clang-tidy.log rc=0 findings
    run-clang-tidy -p "$root/build" -j "$jobs" -quiet "$root/src/" >"$log" 2>&1 || rc=$?
    # Without its colours; no finding is no failure here.
    findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^/.*: (warning|error): ' | sort -u || true)
    if [[ -n $findings ]]; then
        echo "$findings"
        echo "tidy: $(grep -c . <<<"$findings") findings (whole output in $log)"
        return 1
    fi
    ((rc == 0)) || { tail -n 20 "$log"; return 1; }
    echo "tidy: no findings in src/"
}

# build_and_test <build dir> <ctest label options> <cmake options...>
# Builds only the programs of the tests that the label options select. What ctest printed stays in
# <build dir>/ctest-output.log for the list of skipped tests.
build_and_test() {
    local dir=$1; shift
    local ctest_args=$1; shift
    cmake -S "$root" -B "$root/$dir" -G Ninja "$@"
    local targets
    # shellcheck disable=SC2086
    targets=$(cd "$root/$dir" && ctest -N $ctest_args | sed -n 's/^ *Test *#[0-9]*: *\([^ ]*\).*/\1/p' | sed 's/_corpus$/_replay/' | sort -u)
    if [ "$ctest_args" = "-LE bench" ]; then
        cmake --build "$root/$dir" -j "$jobs"
    else
        # shellcheck disable=SC2086
        cmake --build "$root/$dir" -j "$jobs" --target $targets
    fi
    rm -f "$root/$dir/ctest-output.log"
    # shellcheck disable=SC2086
    (cd "$root/$dir" && ctest --output-on-failure -j "$jobs" $ctest_args) | tee "$root/$dir/ctest-output.log"
}

# skipped_tests <stage> <build dir>: one line per test that ctest skipped, and per test function
# that skipped itself inside a test that ran, with the last line the test printed (its reason).
skipped_tests() {
    local stage=$1 dir=$root/$2
    [[ -f $dir/ctest-output.log && -f $dir/Testing/Temporary/LastTest.log ]] || return 0
    local skipped
    skipped=$(awk '/^The following tests did not run:/ { list = 1; next }
        list && /^\t/ { sub(/^\t *[0-9]+ - /, ""); sub(/ \([^)]*\)$/, ""); print; next }
        { list = 0 }' "$dir/ctest-output.log" | tr '\n' ' ')
    awk -v stage="$stage" -v skipped=" $skipped" '
        /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); next }
        /^Output:$/ { output = 1; last = ""; getline; next }
        /^<end of output>$/ {
            output = 0
            if (index(skipped, " " name " "))
                printf "  %-6s %s: %s\n", stage, name, last == "" ? "(no reason printed)" : last
            next
        }
        output && /^SKIP   : / {
            line = $0; sub(/^SKIP   : /, "", line)
            printf "  %-6s %s\n", stage, line
        }
        output && NF { last = $0 }
    ' "$dir/Testing/Temporary/LastTest.log"
}

stages=()
results=()
failed=0
# stage <name> <build dir or -> <command...>: runs the command with -e in a subshell of its own.
stage() {
    local name=$1 dir=$2 start=$SECONDS rc
    shift 2
    echo "== $name"
    (set -e; "$@")
    rc=$?
    local result=passed
    if ((rc != 0)); then
        result="FAILED (exit code $rc)"
        failed=1
    fi
    stages+=("$name:$dir")
    results+=("$(printf '  %-7s %-26s %4d s' "$name" "$result" $((SECONDS - start)))")
}

stage format - format_check
stage debug build build_and_test build "-LE bench" -DCMAKE_BUILD_TYPE=Debug -DDM_WERROR=ON
stage tidy - tidy_check
stage asan build-asan build_and_test build-asan "-LE bench" -DCMAKE_BUILD_TYPE=Debug \
    -DDM_SANITIZE=address,undefined -DDM_BUILD_BENCH=OFF
stage tsan build-tsan build_and_test build-tsan "-L threads" -DCMAKE_BUILD_TYPE=Debug -DDM_SANITIZE=thread \
    -DDM_BUILD_BENCH=OFF

echo
echo "== skipped"
skips=()
for entry in "${stages[@]}"; do
    dir=${entry#*:}
    [[ $dir == - ]] || mapfile -t -O "${#skips[@]}" skips < <(skipped_tests "${entry%%:*}" "$dir")
done
if ((${#skips[@]})); then printf '%s\n' "${skips[@]}"; else echo "  nothing"; fi
echo "== results"
printf '%s\n' "${results[@]}"
if ((failed)); then
    echo "== some stages failed"
    exit 1
fi
echo "== all stages passed"
