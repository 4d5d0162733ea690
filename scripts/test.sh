#!/usr/bin/env bash
# Installs what the build and the tests need, builds everything and runs
# every test. Used by CI and by README's test command.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
# Qt windows under test run without a display.
export QT_QPA_PLATFORM=offscreen
# Fast tests in parallel; the tests against real peers and whole programs
# on pseudo-terminals one at a time, since they depend on timing.
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600 -LE 'interop|e2e'
ctest --test-dir build --output-on-failure --timeout 600 -L 'interop|e2e'
