#!/usr/bin/env bash
# Starts the built program under Wine (see demo.sh).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/wine-env.sh"

arch=win32
if ! tarvik_can_run_win32; then
    echo "This machine cannot run 32-bit programs; showing the 64-bit build instead."
    arch=win64
fi
# The demo runs the program composed with the simulated machine, as the end-to-end tests do: the typical
# BIOS PC of demo/machines unless TARVIK_MACHINE names another description (a Windows path), with the
# folders that stand for its volumes under build/machine-roots.
program="$root/build/$arch/tarvik-sandbox.exe"
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
export TARVIK_MACHINE="${TARVIK_MACHINE:-$(windows_path "$root/demo/machines/bios-pc.json")}"
export TARVIK_MACHINE_ROOTS="${TARVIK_MACHINE_ROOTS:-$(windows_path "$root/build/machine-roots")}"
loader=$([ "$arch" = win32 ] && echo "$TARVIK_WINE32" || echo "$TARVIK_WINE64")

# The demo catalogue, served where its links point (port 18480); the program fetches it from there
# instead of the built-in addresses: the encrypted form first, the plain one second.
catalogue_port=18480
python3 "$root/tests/server/test_server.py" "$root/build/$arch/demo/catalogue" --port "$catalogue_port" \
    >/dev/null 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null' EXIT
for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$catalogue_port") 2>/dev/null && break
    sleep 0.1
done
export TARVIK_CATALOGUE_URLS="http://127.0.0.1:$catalogue_port/catalog.dat http://127.0.0.1:$catalogue_port/catalog.ini"

own_display=""
if [ -z "${DISPLAY:-}" ]; then
    for n in $(seq 141 190); do
        if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then own_display=$n; break; fi
    done
    Xvfb ":$own_display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$own_display"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$own_display" ] && break; sleep 0.1; done
fi
tarvik_wine_prefix

if [ -z "$own_display" ]; then
    "$loader" "$program"
    exit $?
fi

# On the private display the demo goes as a user would: the environment check runs, its page is
# captured, Next leads to the OS selection page, which is captured too.
"$loader" "$program" &
program_pid=$!
mkdir -p "$root/build/screenshots"
sleep "${TARVIK_DEMO_SECONDS:-15}"
check_shot="$root/build/screenshots/demo-check.png"
import -window root -crop 920x580+0+0 +repage "$check_shot"
echo "Screenshot: $check_shot"
# Next on the check page: (820, 400) in the page, which lies below the 120-pixel header.
xdotool mousemove 820 520 click 1 >/dev/null 2>&1
sleep 3
shot="$root/build/screenshots/demo.png"
import -window root -crop 920x580+0+0 +repage "$shot"
echo "Screenshot: $shot"
kill "$program_pid" 2>/dev/null
/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
kill "$xvfb_pid" 2>/dev/null || true
