#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's prefix: wine-run.sh <win32|win64> program [args...]
# CTest uses it as the emulator for the test executables. Exit code 77 means "cannot run here".
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"

arch="$1"
shift
if [ "$arch" = win32 ]; then
    if ! tarvik_can_run_win32; then
        echo "skipped: this machine cannot run 32-bit programs (Wine's 32-bit loader does not start)"
        exit 77
    fi
    loader="$TARVIK_WINE32"
else
    loader="$TARVIK_WINE64"
fi
tarvik_wine_prefix

# Wine may start its background services from this run; they must not inherit our standard output,
# or whoever reads it (CTest) waits for them forever. So the program writes to a file we print after.
output="$(mktemp)"
if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "$loader" "$@" >"$output" 2>&1 </dev/null
else
    "$loader" "$@" >"$output" 2>&1 </dev/null
fi
status=$?
cat "$output"
# A program that crashed has failed, whatever exit code Wine's crash handling leaves it with (seen: 0).
if grep -q '^wine: Unhandled' "$output"; then
    echo "wine-run: the program crashed (an unhandled exception): failed"
    status=1
fi
rm -f "$output"
exit $status
