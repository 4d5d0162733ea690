#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang and runs each for a short
# while from its seed corpus in fuzz/corpus/. A crash, a sanitizer report
# or a broken check fails the run; the input that did it is left in
# build-fuzz/crashes/.
#   bash scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
# A tree made by scripts/sanitize.sh with clang already holds the targets.
dir="${NVX_FUZZ_DIR:-build-fuzz}"
targets=()
for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
if [ -z "${NVX_FUZZ_DIR:-}" ]; then
    launcher=()
    if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None "${launcher[@]}" \
        -DCMAKE_CXX_COMPILER=clang++ -DNVX_FUZZ=ON -DNVX_BUILD_TESTS=OFF -DNVX_BUILD_GUI=OFF \
        -DCMAKE_CXX_FLAGS="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
fi
cmake --build "$dir" -j "${NVX_JOBS:-$(nproc)}" --target "${targets[@]}"

mkdir -p "$dir/crashes"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for t in "${targets[@]}"; do
    echo "== $t (${seconds}s)"
    work="$dir/corpus/$t"
    mkdir -p "$work"
    # New inputs go to a scratch corpus; the seeds in the tree stay as they are.
    set +e
    "$dir/fuzz/$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$dir/crashes/$t-" "$work" "fuzz/corpus/$t" >"$dir/$t.log" 2>&1
    rc=$?
    set -e
    grep -E "^#[0-9]+ *DONE" "$dir/$t.log" || true
    if [ "$rc" -ne 0 ]; then
        tail -60 "$dir/$t.log"
        exit 1
    fi
done
