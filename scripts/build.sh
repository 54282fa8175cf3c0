#!/usr/bin/env bash
# Configures (once) and builds both architectures: build/win32 and build/win64.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# The compiler cache sees paths relative to the checkout, so other checkouts share its entries.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
for arch in win32 win64; do
    folder="$root/build/$arch"
    if [ ! -f "$folder/build.ninja" ]; then
        cmake -S "$root" -B "$folder" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake" >/dev/null
    fi
    echo "Building $arch"
    # The build's own status: grep fails when it has nothing to show, which is no failure.
    status=0
    cmake --build "$folder" -- -k 0 | grep -Ev '^\[[0-9]+/[0-9]+\] ' || status=${PIPESTATUS[0]}
    [ "$status" -eq 0 ] || { echo "The $arch build failed." >&2; exit "$status"; }
done
