#!/usr/bin/env bash
# Installs what the build and the tests need, builds everything and runs
# every test. Used by CI and by README's test command. Each phase's time is
# printed at the end, also when a phase fails.
#   NVX_TEST_QUICK=1 bash scripts/test.sh   leaves out the build without tests,
#                                           the sanitizer builds and the fuzzing
#   NVX_JOBS=N                              compile and test jobs (default: cores)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${NVX_JOBS:-$(nproc)}"
export NVX_JOBS="$jobs"

# Phase times: `phase NAME` ends the running phase and starts the next.
phase_names=()
phase_secs=()
current=""
started=$SECONDS
phase_start=$SECONDS
phase() {
    if [ -n "$current" ]; then
        phase_names+=("$current")
        phase_secs+=($((SECONDS - phase_start)))
    fi
    current="$1"
    phase_start=$SECONDS
    if [ -n "$current" ]; then echo "=== $current"; fi
}
report() {
    local rc=$? failed="$current"
    phase ""
    echo "=== phase times ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
    for i in "${!phase_names[@]}"; do
        printf '  %-34s %5d s\n' "${phase_names[$i]}" "${phase_secs[$i]}"
    done
    printf '  %-34s %5d s\n' total $((SECONDS - started))
    if [ "$rc" -ne 0 ]; then echo "=== FAILED in phase: $failed (exit $rc)"; fi
}
trap report EXIT

phase "dependencies"
bash scripts/install-deps.sh
# Trees of the same sources share compiled objects through ccache.
if command -v ccache >/dev/null; then
    export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_NOHASHDIR=1 CCACHE_BASEDIR="$PWD"
fi

phase "format check"
bash scripts/check-format.sh

phase "build"
# Our own code builds without warnings: the gcc build turns them into errors.
cmake --preset ci
if ! cmake --build --preset ci -j "$jobs" 2>&1 | tee build/build.log; then
    if grep -q -- '\[-Werror' build/build.log; then
        echo "=== The build failed on compiler warnings, which this build treats as errors"
        echo "=== (NVX_WERROR=ON). Fix these; configure with -DNVX_WERROR=OFF to look around:"
        grep -- '\[-Werror' build/build.log | sort -u
    fi
    exit 1
fi

# Qt windows under test run without a display.
export QT_QPA_PLATFORM=offscreen
phase "unit and window tests"
ctest --preset unit -j "$jobs"

phase "interop and end-to-end tests"
# Each test has its own pseudo-terminals, folders and peers, and mostly
# waits on the line: they run side by side, the long upgrades first (COST).
realtime_jobs=$((jobs < 4 ? 4 : jobs))
ctest --preset realtime -j "$realtime_jobs"

phase "permission tests as a user"
# Permission tests mean nothing to root: run them as an ordinary user.
bash scripts/test-as-user.sh build

if [ "${NVX_TEST_QUICK:-0}" != 1 ]; then
    phase "build without tests"
    # The build a packager makes; its objects come from the cache.
    cmake --preset notests
    cmake --build --preset notests -j "$jobs"

    phase "sanitizer tree (address, undefined)"
    # AddressSanitizer and UndefinedBehaviorSanitizer over the fast tests;
    # the same tree holds the fuzz targets.
    bash scripts/sanitize.sh address

    phase "fuzzing"
    NVX_FUZZ_DIR=build-asan bash scripts/fuzz.sh 10

    phase "sanitizer tree (thread)"
    # ThreadSanitizer over the tests of the reader and transfer threads.
    bash scripts/sanitize.sh thread
fi
phase ""
