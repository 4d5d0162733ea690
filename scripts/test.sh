#!/usr/bin/env bash
# Installs what the build and the tests need, builds everything and runs
# every test. Used by CI and by README's test command.
#   NVX_TEST_QUICK=1 bash scripts/test.sh   leaves out the build without tests,
#                                           the sanitizer build and the fuzzing
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Trees of the same sources share compiled objects through ccache.
if command -v ccache >/dev/null; then
    export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_NOHASHDIR=1 CCACHE_BASEDIR="$PWD"
fi
bash scripts/check-format.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
# Qt windows under test run without a display.
export QT_QPA_PLATFORM=offscreen
# Fast tests in parallel; the tests against real peers and whole programs
# on pseudo-terminals one at a time, since they depend on timing.
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600 -LE 'interop|e2e'
ctest --test-dir build --output-on-failure --timeout 600 -L 'interop|e2e'
# Permission tests mean nothing to root: run them as an ordinary user.
bash scripts/test-as-user.sh build
if [ "${NVX_TEST_QUICK:-0}" = 1 ]; then exit 0; fi
# The build a packager makes, without the tests.
cmake -S . -B build-notests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNVX_BUILD_TESTS=OFF
cmake --build build-notests -j "$(nproc)"
# AddressSanitizer and UndefinedBehaviorSanitizer over the fast tests; the
# same tree holds the fuzz targets, each run briefly from its seed corpus.
bash scripts/sanitize.sh address
NVX_FUZZ_DIR=build-asan bash scripts/fuzz.sh 10
