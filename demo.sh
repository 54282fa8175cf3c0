#!/usr/bin/env bash
# Builds the program and starts it under Wine in the project's prefix: on your display when DISPLAY
# is set, otherwise on a private Xvfb display, where it goes through the whole reinstall against the
# demo catalogue on a simulated machine, up to the recorded restart, capturing each page (it prints
# the machine's record and where the record and the screenshots are).
set -uo pipefail
cd "$(dirname "$0")"
scripts/setup-deps.sh || exit 1
scripts/build.sh || exit 1
# ./demo.sh --ghost-backup: on the private display, a backup of the system partition through the Ghost
# page up to the recorded restart, instead of the reinstall.
# ./demo.sh --usb-stick [image]: makes a sandbox USB stick image (scripts/make-stick-image.sh) instead.
if [ "${1:-}" = "--usb-stick" ]; then
    arch=win32
    source scripts/wine-env.sh
    tarvik_can_run_win32 || arch=win64
    exec scripts/make-stick-image.sh "$arch" "${2:-build/usb-stick.img}"
fi
exec scripts/run-demo.sh "$@"
