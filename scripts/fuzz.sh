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
    cmake --preset fuzz "${launcher[@]}"
fi
cmake --build "$dir" -j "${NVX_JOBS:-$(nproc)}" --target "${targets[@]}"

mkdir -p "$dir/crashes"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# One target on each core at a time (each runs one process).
slots="${NVX_JOBS:-$(nproc)}"
fuzz_one() {
    local t="$1" work="$dir/corpus/$1"
    mkdir -p "$work"
    # New inputs go to a scratch corpus; the seeds in the tree stay as they are.
    "$dir/fuzz/$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$dir/crashes/$t-" "$work" "fuzz/corpus/$t" >"$dir/$t.log" 2>&1
}
pids=()
for t in "${targets[@]}"; do
    while [ "$(jobs -pr | wc -l)" -ge "$slots" ]; do sleep 0.2; done
    fuzz_one "$t" &
    pids+=("$!")
done
failed=()
for i in "${!targets[@]}"; do
    t="${targets[$i]}"
    if wait "${pids[$i]}"; then
        echo "== $t (${seconds}s): $(grep -E "^#[0-9]+ *DONE" "$dir/$t.log" || echo done)"
    else
        echo "== $t (${seconds}s): FAILED"
        tail -60 "$dir/$t.log"
        failed+=("$t")
    fi
done
if [ "${#failed[@]}" -gt 0 ]; then
    echo "fuzz targets that failed: ${failed[*]} (inputs in $dir/crashes/)" >&2
    exit 1
fi
