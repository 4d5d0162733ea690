#!/usr/bin/env bash
# Checks that the C++ sources follow the committed .clang-format. Files
# written before the check existed are listed in scripts/format-pending.txt
# and are skipped until they are next touched: format such a file when you
# change it and take it off the list. Also checks the folder graph of src/
# (tools/include-graph.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
format="$(command -v clang-format-14 || command -v clang-format)"
pending="scripts/format-pending.txt"
bad=0
while IFS= read -r file; do
    if grep -qxF "$file" "$pending"; then continue; fi
    if ! "$format" --dry-run --Werror "$file" >/dev/null 2>&1; then
        echo "not formatted: $file (run: $format -i $file)" >&2
        bad=1
    fi
done < <(git ls-files '*.cpp' '*.h')
# No folder of src/ includes another in a circle, and the upgrade engine's
# folders include only each other.
if ! bash tools/include-graph.sh >/dev/null; then bad=1; fi
exit "$bad"
