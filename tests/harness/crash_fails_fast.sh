#!/usr/bin/env bash
# Harness self-test: a test program that crashes fails promptly under the test prefix (no crash
# dialog, no debugger waiting on the display). crash_fails_fast.sh <arch> <crashing program>
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
arch="$1"
program="$2"
# Far below the time-out a test gets, far above what a crash needs.
limit=90
started=$SECONDS
timeout "$limit" "$here/../../scripts/wine-run.sh" "$arch" "$program" >"${TMPDIR:-/tmp}/crash-$$.txt" 2>&1
status=$?
tail -n 3 "${TMPDIR:-/tmp}/crash-$$.txt"
# Wine's crash handling has been seen to leave a crashed program with exit code 0: the run itself
# must say that it crashed.
grep -q '^wine-run: the program crashed' "${TMPDIR:-/tmp}/crash-$$.txt"
said=$?
rm -f "${TMPDIR:-/tmp}/crash-$$.txt"
elapsed=$((SECONDS - started))
echo "the crashing program ended with status $status after $elapsed s"
[ "$status" -eq 77 ] && exit 77
if [ "$status" -eq 124 ]; then
    echo "FAIL: the crashing program was still running after $limit s (a crash dialog or debugger waits)"
    exit 1
fi
if [ "$status" -eq 0 ] || [ "$said" -ne 0 ]; then
    echo "FAIL: the crash was not reported as one (status $status)"
    exit 1
fi
exit 0
