# Sourced: the environment every Wine run of the project uses, and the prefix set-up.
# The private prefix lives in build/wine; Wine's own debug output stays off unless WINEDEBUG is set.
TARVIK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${TARVIK_WINEPREFIX:-$TARVIK_ROOT/build/wine}"
export WINEDEBUG="${TARVIK_WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=zh_CN.UTF-8
export WINEARCH=win64

TARVIK_WINE64=/usr/lib/wine/wine64
TARVIK_WINE32=/usr/lib/wine/wine

# Creates the prefix once, with font replacements so the faces the program asks for show Chinese.
tarvik_wine_prefix() {
    local stamp="$WINEPREFIX/.tarvik-prefix-ready"
    [ -f "$stamp" ] || tarvik_create_prefix
    tarvik_test_prefix_settings
}

# The tests' prefixes:
# - hand no window to a window manager: their private displays have none, and for a managed window
#   Wine waits up to 2 seconds for one to confirm that the window was hidden, each time a window of a
#   test closes;
# - have no crash dialog and no debugger: a test program that crashes ends at once with a failure,
#   instead of waiting on the display for a click until the test's time-out.
tarvik_test_prefix_settings() {
    case "$WINEPREFIX" in */wine-test-*) ;; *) return 0 ;; esac
    local stamp="$WINEPREFIX/.tarvik-test-settings-2"
    [ -f "$stamp" ] && return 0
    (
        flock 9
        [ -f "$stamp" ] && exit 0
        "$TARVIK_WINE64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
        "$TARVIK_WINE64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
        local aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
        for view in 64 32; do
            "$TARVIK_WINE64" reg delete "$aedebug" /v Debugger /f /reg:$view >/dev/null 2>&1
            "$TARVIK_WINE64" reg add "$aedebug" /v Auto /t REG_SZ /d 1 /f /reg:$view >/dev/null 2>&1
        done
        /usr/lib/wine/wineserver -w || true
        touch "$stamp"
    ) 9>"$WINEPREFIX.lock"
}

tarvik_create_prefix() {
    local stamp="$WINEPREFIX/.tarvik-prefix-ready"
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        [ -f "$stamp" ] && exit 0
        "$TARVIK_WINE64" wineboot -i >/dev/null 2>&1 || true
        local reg="$WINEPREFIX/tarvik-fonts.reg"
        {
            printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
            for face in "Microsoft YaHei" "Microsoft YaHei UI" "SimSun" "NSimSun" "SimHei" "MS Shell Dlg" \
                        "MS Shell Dlg 2" "Tahoma" "Segoe UI" "Arial" "MS Sans Serif"; do
                printf '"%s"="WenQuanYi Micro Hei"\r\n' "$face"
            done
            # 微软雅黑, 宋体, 新宋体, 黑体 in the code page of the .reg file (UTF-16 would need a BOM file).
        } > "$reg"
        "$TARVIK_WINE64" regedit /S "$(printf 'Z:%s' "$reg" | tr / '\\')" >/dev/null 2>&1
        # The Chinese face names go in through reg.exe, which takes them as Unicode arguments.
        for face in 微软雅黑 宋体 新宋体 黑体; do
            "$TARVIK_WINE64" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /t REG_SZ \
                /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
        done
        /usr/lib/wine/wineserver -w || true
        touch "$stamp"
    ) 9>"$WINEPREFIX.lock"
}

# Whether this machine can run 32-bit Windows programs (needs a kernel that runs 32-bit processes).
tarvik_can_run_win32() {
    [ -x "$TARVIK_WINE32" ] && "$TARVIK_WINE32" --version >/dev/null 2>&1
}
