#!/usr/bin/env bash
# Checks that the C++ sources follow the committed .clang-format. Files
# written before the check existed are listed in scripts/format-pending.txt
# and are skipped until they are next touched: format such a file when you
# change it and take it off the list. Also checks the folder graph of src/
# (tools/include-graph.sh) and that the program does not set up the
# standard streams.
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
# The window program starts without the standard streams: with GCC 12 a
# source that includes <iostream> sets up cin, cout and the C++ locale
# before main(), which keeps about a quarter of a megabyte of library code
# resident for the whole run. Write messages with <cstdio>; the separate
# updater and the command-line tools may keep streams.
if git grep -n '#include <iostream>' -- src ':!src/main/updater_main.cpp' >&2; then
    echo "src/ includes <iostream> (use <cstdio>; see scripts/check-format.sh)" >&2
    bad=1
fi
if ! perl scripts/check-paths.pl; then bad=1; fi
exit "$bad"
