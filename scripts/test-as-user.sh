#!/usr/bin/env bash
# Runs the tests that need an ordinary user (unreadable and unwritable
# folders mean nothing to root) as one, when the test run is root's.
#   bash scripts/test-as-user.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
if [ "$(id -u)" -ne 0 ]; then exit 0; fi  # the ordinary run has covered them

# Test program and the tests in it that check permissions.
tests=(
    "test_inventory Search.UnreadableFolderIsSkippedAndTheWalkGoesOn"
    "test_platform IniFile.AFailedSaveLeavesTheOldFileWhole"
    "test_flash HostileRunTest.AReadOnlyBackupFolder"
)

user=nvx-test
if ! id "$user" >/dev/null 2>&1; then useradd --system --no-create-home --shell /usr/sbin/nologin "$user"; fi
# The checkout may lie where the user cannot reach; the programs run from a
# copy (they use only temporary folders).
copy="$(mktemp -d)"
trap 'rm -rf "$copy"' EXIT
chmod 755 "$copy"
for entry in "${tests[@]}"; do
    read -r program filter <<<"$entry"
    install -m 755 "$build/tests/$program" "$copy/$program"
    echo "== $program $filter (as $user)"
    out="$(cd "$copy" && setpriv --reuid="$user" --regid="$user" --clear-groups \
        env HOME="$copy" TMPDIR=/tmp QT_QPA_PLATFORM=offscreen \
        "./$program" --gtest_filter="$filter" 2>&1)" || { echo "$out"; exit 1; }
    # Passed, not skipped and not filtered away.
    if ! grep -q "^\[  PASSED  \] 1 test" <<<"$out" || grep -q "SKIPPED" <<<"$out"; then
        echo "$out"
        echo "did not run and pass as an ordinary user: $filter" >&2
        exit 1
    fi
done
