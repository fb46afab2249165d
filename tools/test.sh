#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite: a warnings-as-errors debug build,
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded parts under
# ThreadSanitizer. Tests that need the network namespace lab run as root and skip otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
"$root/tools/deps.sh"

echo "== format check"
mapfile -t sources < <(cd "$root" && git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests bench fuzz tools -name '*.cpp' -o -name '*.h')
(cd "$root" && clang-format --dry-run --Werror "${sources[@]}")

# build_and_test <build dir> <ctest label options> <cmake options...>
# Builds only the programs of the tests that the label options select.
build_and_test() {
    local dir=$1; shift
    local ctest_args=$1; shift
    echo "== $dir"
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
    # shellcheck disable=SC2086
    (cd "$root/$dir" && ctest --output-on-failure -j "$jobs" $ctest_args)
}

build_and_test build "-LE bench" -DCMAKE_BUILD_TYPE=Debug -DDM_WERROR=ON
build_and_test build-asan "-LE bench" -DCMAKE_BUILD_TYPE=Debug -DDM_SANITIZE=address,undefined -DDM_BUILD_BENCH=OFF
build_and_test build-tsan "-L threads" -DCMAKE_BUILD_TYPE=Debug -DDM_SANITIZE=thread -DDM_BUILD_BENCH=OFF
echo "== all tests passed"
