#!/usr/bin/env bash
# Runs every test of both architectures under Wine on a private X display and prints the summary
# line "N passed, N failed[, N skipped]". Extra arguments go to ctest (e.g. -R literal).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/wine-env.sh"

# A private display for the GUI tests.
display=""
for n in $(seq 91 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

tarvik_wine_prefix
# One server and Wine's background services for all tests, started here with their output going
# nowhere (a service that inherited CTest's output pipe would keep CTest waiting).
/usr/lib/wine/wineserver -p >/dev/null 2>&1 </dev/null || true
"$TARVIK_WINE64" cmd /c exit >/dev/null 2>&1 </dev/null || true

cleanup() {
    /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

mkdir -p "$root/build/screenshots"
junits=()
for arch in win64 win32; do
    folder="$root/build/$arch"
    rm -rf "$folder/test-results"
    mkdir -p "$folder/test-results"
    echo "Testing $arch"
    ctest --test-dir "$folder" --output-on-failure -j 2 --output-junit "$folder/test-results/ctest.xml" "$@" \
        | grep -Ev '^\s*$|^Test project|^\s+Start ' || true
    junits+=("$folder/test-results/ctest.xml")
done
python3 "$root/scripts/summarise-tests.py" "${junits[@]}"
