#!/usr/bin/env bash
# Builds the tests with sanitizers in a tree of their own and runs them.
#   bash scripts/sanitize.sh          AddressSanitizer + UndefinedBehaviorSanitizer,
#                                     unit and window tests (build-asan)
#   bash scripts/sanitize.sh thread   ThreadSanitizer, the tests whose code runs
#                                     reader and transfer threads (build-tsan)
# Any report fails the run. -O1 keeps the build and the run short.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-address}"
jobs="${NVX_JOBS:-$(nproc)}"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

compiler=()
case "$mode" in
address)
    dir=build-asan
    flags="-fsanitize=address,undefined -fno-sanitize-recover=all"
    # With clang the same tree builds the fuzz targets (scripts/fuzz.sh
    # then only runs them), which saves CI a third build of the core.
    if command -v clang++ >/dev/null; then
        compiler=(-DCMAKE_CXX_COMPILER=clang++ -DNVX_FUZZ=ON)
        flags="$flags -fsanitize=fuzzer-no-link"
    fi
    ;;
thread)
    dir=build-tsan
    flags="-fsanitize=thread"
    ;;
*)
    echo "usage: $0 [address|thread]" >&2
    exit 2
    ;;
esac

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None "${launcher[@]}" "${compiler[@]}" \
    -DCMAKE_CXX_FLAGS="-O1 -g -fno-omit-frame-pointer $flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6WebEngineWidgets=ON
if [ "$mode" = address ]; then
    cmake --build "$dir" -j "$jobs"
else
    # The programs whose tests run the transfer threads and port readers.
    thread_tests=(test_kermit test_transfer test_link)
    cmake --build "$dir" -j "$jobs" --target "${thread_tests[@]}"
fi

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
# Qt and the font libraries keep a few allocations for the whole process.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"

if [ "$mode" = address ]; then
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 -LE 'interop|e2e'
else
    for t in "${thread_tests[@]}"; do "$dir/tests/$t" --gtest_brief=1; done
fi
