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
    local rc="$1" failed="$current"
    phase ""
    echo "=== phase times ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
    for i in "${!phase_names[@]}"; do
        printf '  %-34s %5d s\n' "${phase_names[$i]}" "${phase_secs[$i]}"
    done
    printf '  %-34s %5d s\n' total $((SECONDS - started))
    if [ "$rc" -ne 0 ]; then echo "=== FAILED in phase: $failed (exit $rc)"; fi
}
trap 'report $?' EXIT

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

# The interop and end-to-end tests mostly wait on their lines: they run in
# the background, side by side (each has its own pseudo-terminals, folders
# and peers; the long upgrades start first, by COST), while the builds that
# follow use the processor at a lower priority.
realtime_jobs=$((jobs < 4 ? 4 : jobs))
realtime_log=build/realtime-tests.log
realtime_start=$SECONDS
setsid ctest --preset realtime -j "$realtime_jobs" >"$realtime_log" 2>&1 &
realtime_pid=$!
realtime_wait() {
    local rc=0
    wait "$realtime_pid" || rc=$?
    realtime_pid=""
    phase_names+=("interop and end-to-end tests (alongside)")
    phase_secs+=($((SECONDS - realtime_start)))
    echo "=== interop and end-to-end tests"
    cat "$realtime_log"
    if [ "$rc" -ne 0 ]; then echo "=== interop and end-to-end tests FAILED (exit $rc)"; fi
    return "$rc"
}
stop_realtime() {
    # The tests and their peers are in the process group of that ctest.
    if [ -n "${realtime_pid:-}" ]; then kill -- "-$realtime_pid" 2>/dev/null || true; fi
}
trap 'rc=$?; stop_realtime; report $rc' EXIT

phase "permission tests as a user"
# Permission tests mean nothing to root: run them as an ordinary user.
bash scripts/test-as-user.sh build

if [ "${NVX_TEST_QUICK:-0}" != 1 ]; then
    phase "build without tests"
    # The build a packager makes; its objects come from the cache.
    cmake --preset notests
    nice cmake --build --preset notests -j "$jobs"

    phase "sanitizer tree (address, undefined)"
    # AddressSanitizer and UndefinedBehaviorSanitizer over the fast tests;
    # the same tree holds the fuzz targets.
    nice bash scripts/sanitize.sh address

    phase "sanitizer tree (thread)"
    # ThreadSanitizer over the tests whose code runs the termios reader and
    # transfer threads.
    nice bash scripts/sanitize.sh thread
fi

phase "waiting for the real-time tests"
realtime_wait

if [ "${NVX_TEST_QUICK:-0}" != 1 ]; then
    phase "fuzzing"
    NVX_FUZZ_DIR=build-asan bash scripts/fuzz.sh 10
fi
phase ""
