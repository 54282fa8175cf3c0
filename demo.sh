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
# ./demo.sh --usb-stick [image]: instead, the USB maker's job ("开始制作") makes a simulated 1 GiB stick
# into a boot drive, which is checked and started in QEMU (BIOS and UEFI); the image is kept
# (build/usb-stick.img unless named) and its place printed.
if [ "${1:-}" = "--usb-stick" ]; then
    arch=win32
    source scripts/wine-env.sh
    tarvik_can_run_win32 || arch=win64
    exec tests/usbprep/stick_end_to_end.sh "$arch" "build/$arch" "${2:-build/usb-stick.img}"
fi
exec scripts/run-demo.sh "$@"
