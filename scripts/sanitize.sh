#!/usr/bin/env bash
# Builds the tests with sanitizers in a tree of their own and runs them.
#   bash scripts/sanitize.sh          AddressSanitizer + UndefinedBehaviorSanitizer,
#                                     unit and window tests (build-asan)
#   bash scripts/sanitize.sh thread   ThreadSanitizer, the tests whose code runs
#                                     reader and transfer threads (build-tsan):
#                                     the Kermit library, the transfer runner, the
#                                     command channel, the termios port and the
#                                     transfer windows
# Any report fails the run. -O1 keeps the build and the run short. The trees
# are the presets asan and tsan of CMakePresets.json: only what the tests
# run here need (the unit and window tests, the simulator they start, the
# fuzz targets; for threads, the few test programs named below), no
# benchmarks, tools or programs.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-address}"
jobs="${NVX_JOBS:-$(nproc)}"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

case "$mode" in
address)
    dir=build-asan
    if command -v clang++ >/dev/null; then
        # With clang the same tree builds the fuzz targets (scripts/fuzz.sh
        # then only runs them), which saves CI a third build of the core.
        cmake --preset asan "${launcher[@]}"
        build=(--preset asan)
    else
        flags="-fsanitize=address,undefined -fno-sanitize-recover=all"
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None "${launcher[@]}" \
            -DCMAKE_CXX_FLAGS="-O1 -g -fno-omit-frame-pointer $flags" \
            -DCMAKE_EXE_LINKER_FLAGS="$flags" -DNVX_TEST_LABELS="unit;gui" \
            -DCMAKE_DISABLE_FIND_PACKAGE_Qt6WebEngineWidgets=ON
        build=(--build "$dir" --target nvx_tests)
    fi
    ;;
thread)
    dir=build-tsan
    cmake --preset tsan "${launcher[@]}"
    build=(--preset tsan)
    ;;
*)
    echo "usage: $0 [address|thread]" >&2
    exit 2
    ;;
esac
if [ "${build[0]}" = --preset ]; then build=(--build "${build[@]}"); fi
build_start=$SECONDS
cmake "${build[@]}" -j "$jobs" 2>&1 | tee "$dir/build.log"
echo "== $dir built in $((SECONDS - build_start)) s"
# Warnings that clang finds and gcc does not: shown, not fatal (the gcc
# build of scripts/test.sh turns its own into errors).
warnings="$(grep -c ': warning:' "$dir/build.log" || true)"
if [ "$warnings" -gt 0 ]; then
    echo "== $warnings compiler warnings in $dir:"
    grep ': warning:' "$dir/build.log" | sort -u
fi

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
# Qt and the font libraries keep a few allocations for the whole process.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"

if [ "$mode" = address ]; then
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
else
    for t in test_kermit test_transfer test_link; do "$dir/tests/$t" --gtest_brief=1; done
    # Of the real-time tests, the ones that run our own threads against
    # each other: the termios reader on pseudo-terminals, and the transfer
    # windows polling transfers that run in threads.
    "$dir/tests/test_interop" --gtest_brief=1 --gtest_filter='TermiosPort.*:TransferWindowTest.*'
fi
