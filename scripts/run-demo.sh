#!/usr/bin/env bash
# Starts the built program under Wine (see demo.sh).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/wine-env.sh"
# --ghost-backup: on the private display, the Ghost page backs the system partition up instead.
flow=reinstall
[ "${1:-}" = "--ghost-backup" ] && flow=ghost-backup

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

# On the private display the demo goes through the whole reinstall as a user would, pressing what a
# user presses (xdotool, positions in the 920 x 580 window at the top left): the environment check,
# the first image of the list, the desktop and documents folders to save, the download with its
# verification, the reboot preparation with the hand-off, and the restart, which the simulated
# machine records instead of doing. Each page is captured on the way.
record="$root/build/demo-record.txt"
rm -f "$record"
export TARVIK_SANDBOX_RECORD="$(windows_path "$record")"
# Each run starts from a machine as it was before the first: fresh folders for its volumes and a fresh
# system store (the BIOS PC keeps it on C:, the prefix's own drive).
[ "$TARVIK_MACHINE_ROOTS" = "$(windows_path "$root/build/machine-roots")" ] && rm -rf "$root/build/machine-roots"
rm -f "$WINEPREFIX/drive_c/Boot/BCD"
# Wine's Windows folder has no Boot folder; the boot entries take their ramdisk file from there, so the
# stand-in boot files of demo/windows-boot take its place.
cp -r "$root/demo/windows-boot/Boot" "$WINEPREFIX/drive_c/windows/"
# A few files in the user's desktop and documents folders of the prefix, so the backup has something
# to save. Wine links these folders to the host's home folder when it has no such folders of its own:
# in the demo prefix they become folders of their own, so the demo never copies the host's files.
for folder in Desktop Documents; do
    path="$WINEPREFIX/drive_c/users/$(id -un)/$folder"
    [ -L "$path" ] && rm -f "$path"
    mkdir -p "$path/演示 文件夹"
    printf 'Tarvik demo: %s\r\n' "$folder" >"$path/演示 文件夹/说明.txt"
    head -c 200000 /dev/urandom >"$path/demo data.bin"
done

roots_host="$(printf '%s' "${TARVIK_MACHINE_ROOTS#[Zz]:}" | tr '\\' /)"
shots="$root/build/screenshots"
mkdir -p "$shots"
shot() {
    import -window root -crop 920x580+0+0 +repage "$shots/demo-$1.png"
    echo "Screenshot: $shots/demo-$1.png"
}
shot_if_shown() {
    import -window root -crop 920x580+0+0 +repage "$shots/.demo-shot.png" 2>/dev/null || return
    mean="$(convert "$shots/.demo-shot.png" -format '%[fx:mean]' info: 2>/dev/null || echo 0)"
    if awk -v mean="$mean" 'BEGIN { exit !(mean > 0.05) }'; then
        mv "$shots/.demo-shot.png" "$shots/demo-$1.png"
    else
        rm -f "$shots/.demo-shot.png"
    fi
}
press() { xdotool mousemove "$1" "$2" click 1 >/dev/null 2>&1; }
recorded() { [ -f "$record" ] && grep -q "$1" "$record"; }
# Waits (up to a minute) until the main window is the one window shown: the start-up notice and the
# program's message boxes have closed (they count down by themselves).
alone() {
    for _ in $(seq 120); do
        [ "$(xdotool search --onlyvisible --name . 2>/dev/null | wc -l)" = 1 ] && return 0
        sleep 0.5
    done
}

"$loader" "$program" &
program_pid=$!
sleep "${TARVIK_DEMO_SECONDS:-15}"
alone
# The check has ended once the work folder holds the program's log (written when the folder is chosen).
for _ in $(seq 120); do
    [ -n "$(find "$roots_host" -name tarvik.log 2>/dev/null)" ] && break
    sleep 0.5
done
sleep 2
shot 1-check
if [ "$flow" = ghost-backup ]; then
    # The Ghost tab, then "start backup" (page coordinates (805, 144)); the question before the start is
    # answered with yes. The page fetches the installer environment and the imaging
    # support file, verifies them, saves the boot store, adds the entries, writes the hand-off and asks
    # for the restart.
    rm -f "$shots"/demo-ghost-*.png
    press 510 79
    sleep 2
    shot ghost-1-page
    press 805 264
    for _ in $(seq 40); do
        [ "$(xdotool search --onlyvisible --name . 2>/dev/null | wc -l)" -gt 1 ] && break
        sleep 0.25
    done
    sleep 1
    shot ghost-2-question
    # "是" (yes) in the question, centred in the window.
    press 399 353
    alone
    shot ghost-3-progress
    # The page as it works on the boot set-up; a picture taken as the window closes is black and is
    # not kept.
    for _ in $(seq 240); do
        kill -0 "$program_pid" 2>/dev/null || break
        recorded bcdedit && shot_if_shown ghost-4-handoff
        sleep 0.5
    done
    [ -f "$shots/demo-ghost-4-handoff.png" ] && echo "Screenshot: $shots/demo-ghost-4-handoff.png"
else
# Next on the check page (page coordinates (820, 400); the page lies below the 120-pixel header).
press 820 520
sleep 3
shot 2-select
# Next on the OS selection page takes the first image of the first category.
press 820 545
sleep 3
# The desktop and documents folders ticked, then Next starts the download.
press 380 320
press 560 320
sleep 1
shot 3-backup
press 820 520
sleep 4
shot 4-download
# The download runs to its end, is verified, and a 10-second question leads on to the reboot
# preparation; the page is captured once it works on the boot set-up.
for _ in $(seq 600); do
    recorded bcdedit && break
    kill -0 "$program_pid" 2>/dev/null || break
    shot 5-download-end >/dev/null
    sleep 1
done
echo "Screenshot: $shots/demo-5-download-end.png"
recorded bcdedit && shot 6-reboot
fi
for _ in $(seq 120); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.5
done
kill "$program_pid" 2>/dev/null
/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
kill "$xvfb_pid" 2>/dev/null || true
echo
job=$([ "$flow" = ghost-backup ] && echo "The Ghost backup" || echo "The reinstall")
if recorded '^restart'; then
    echo "$job went through to the restart. What the simulated machine was asked to do:"
else
    echo "$job did not reach the restart. What the simulated machine was asked to do:"
fi
[ -f "$record" ] && sed 's/^/    /' "$record"
echo "Record: $record"
echo "Screenshots: $shots/demo-*.png"
echo "The machine's volumes: $roots_host"
