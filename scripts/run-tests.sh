#!/usr/bin/env bash
# Runs every test of both architectures under Wine and prints the summary line
# "N passed, N failed[, N skipped]". The two architectures run side by side, each with its own Wine
# prefix (build/wine-test-<arch>) and its own private X display, so their windows, single-instance
# names and Wine servers never meet. Extra arguments go to ctest (e.g. -R literal).
# TARVIK_TEST_ARCHS="win32" runs one architecture only.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
archs="${TARVIK_TEST_ARCHS:-win64 win32}"
mkdir -p "$root/build/screenshots"

# run_arch <arch> [ctest args...]: one architecture's whole run; its output goes to its log.
run_arch() {
    local arch="$1"
    shift
    local folder="$root/build/$arch"
    export TARVIK_WINEPREFIX="$root/build/wine-test-$arch"
    source "$root/scripts/wine-env.sh"

    # A private display; Xvfb picks a free number itself and tells it through the pipe. Large enough
    # for the main window and the protected-volume window beside it at 200 %.
    local display_file xvfb_pid
    display_file="$(mktemp)"
    Xvfb -displayfd 9 -screen 0 2560x1600x24 -nolisten tcp 9>"$display_file" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
    export DISPLAY=":$(tr -d '\n' <"$display_file")"
    rm -f "$display_file"

    tarvik_wine_prefix
    # One server and Wine's background services for all tests, started here with their output going
    # nowhere (a service that inherited CTest's output pipe would keep CTest waiting).
    /usr/lib/wine/wineserver -p >/dev/null 2>&1 </dev/null || true
    "$TARVIK_WINE64" cmd /c exit >/dev/null 2>&1 </dev/null || true

    rm -rf "$folder/test-results"
    mkdir -p "$folder/test-results"
    local started=$SECONDS
    ctest --test-dir "$folder" --output-on-failure -j 2 --output-junit "$folder/test-results/ctest.xml" "$@" \
        | grep -Ev '^\s*$|^Test project|^\s+Start ' || true
    echo "$arch: $((SECONDS - started)) s"
    /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    kill "$xvfb_pid" 2>/dev/null || true
}

pids=()
junits=()
for arch in $archs; do
    log="$root/build/$arch-tests.log"
    junits+=("$root/build/$arch/test-results/ctest.xml")
    echo "Testing $arch (log: build/$arch-tests.log)"
    (run_arch "$arch" "$@") >"$log" 2>&1 &
    pids+=($!)
done
trap 'kill "${pids[@]}" 2>/dev/null' INT TERM
for pid in "${pids[@]}"; do wait "$pid"; done
for arch in $archs; do
    echo "=== $arch"
    cat "$root/build/$arch-tests.log"
done
python3 "$root/scripts/summarise-tests.py" "${junits[@]}"
