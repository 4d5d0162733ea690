#!/usr/bin/env bash
# The folder graph of src/ as the #include lines make it: one arrow per
# pair of folders ("link -> platform  12" when 12 includes make it), then the
# folders from the bottom up. Fails when the arrows go round in a circle, or
# when a folder of the upgrade engine includes anything from outside it.
#   bash tools/include-graph.sh            the whole of src/
#   bash tools/include-graph.sh --engine   only the engine's folders and
#                                          what they include
set -euo pipefail
cd "$(dirname "$0")/.."
root="src"
only_engine=0
if [ "${1:-}" = "--engine" ]; then only_engine=1; fi
# The upgrade engine: these folders include only each other.
engine=" platform link flash protocols dialup "

folders=" $(find "$root" -mindepth 1 -maxdepth 1 -type d -printf '%f ') "
arrows="$(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[A-Za-z0-9_]+/' "$root" \
              --include='*.h' --include='*.cpp' |
          sed -E "s#^$root/([^/:]+)/[^:]*:[^\"]*\"([A-Za-z0-9_]+)/.*#\1 \2#" |
          while read -r from to; do
              if [ "$from" = "$to" ] || [[ "$folders" != *" $to "* ]]; then continue; fi
              if [ "$only_engine" = 1 ] && [[ "$engine" != *" $from "* ]]; then continue; fi
              echo "$from $to"
          done | sort | uniq -c | awk '{ print $2, $3, $1 }')"

echo "Folder graph of $root/ (from -> to, includes):"
echo "$arrows" | awk 'NF == 3 { printf "  %-12s -> %-12s %4d\n", $1, $2, $3 }'

bad=0
while read -r from to _; do
    if [[ "$engine" == *" $from "* && "$engine" != *" $to "* ]]; then
        echo "The engine's folder $from/ includes $to/:" >&2
        grep -rlE "#[[:space:]]*include[[:space:]]*\"$to/" "$root/$from" | sed 's/^/  /' >&2
        bad=1
    fi
done < <(echo "$arrows" | awk 'NF == 3')

# tsort orders the folders and names the folders of each circle it finds.
errors="$(mktemp)"
trap 'rm -f "$errors"' EXIT
if order="$(echo "$arrows" | awk 'NF == 3 { print $1, $2 }' | tsort 2>"$errors")"; then
    echo "Bottom up: $(echo "$order" | tac | tr '\n' ' ')"
else
    echo "Folders that include each other in a circle:" >&2
    awk '/input contains a loop/ { if (line != "") print "  " line; line = ""; next }
         /^tsort: / { line = line " " $2 } END { if (line != "") print "  " line }' "$errors" >&2
    bad=1
fi
exit "$bad"
