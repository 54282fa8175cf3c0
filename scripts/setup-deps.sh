#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, only what is missing.
set -euo pipefail

packages=(
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix cmake ninja-build g++
    wine wine64 wine32:i386 xvfb xauth imagemagick fonts-wqy-microhei
    libz-mingw-w64-dev nlohmann-json3-dev googletest 7zip python3 locales ccache
    fdisk gdisk xdotool openssl
    dosfstools mtools grub-pc-bin qemu-system-x86 ntfs-3g ovmf grub-efi-amd64-bin wimtools xorriso
)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
    need_update=1
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
elif [ -n "${need_update:-}" ]; then
    as_root apt-get update -qq
fi

# The tests run Wine with the Simplified Chinese locale (ANSI code page 936).
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
    as_root sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
    as_root locale-gen >/dev/null
fi

# 32-bit Windows programs. Wine's 32-bit loader is an i386 Linux program; kernels without IA-32 user
# mode cannot start it ("Exec format error"). There it runs through QEMU user mode: qemu-i386 10 from
# bookworm-backports (bookworm's own 7.2 crashes under Wine), registered for i386 programs with
# binfmt_misc. Nothing is changed on machines that run 32-bit programs themselves.
wine32_loader=/usr/lib/wine/wine
runs_i386() { "$wine32_loader" --version >/dev/null 2>&1; }
binfmt=/proc/sys/fs/binfmt_misc
i386_entry=tarvik-i386
qemu_ready() {
    command -v qemu-i386 >/dev/null &&
        [ "$(qemu-i386 --version | sed -n 's/^qemu-i386 version \([0-9]*\).*/\1/p')" -ge 10 ] 2>/dev/null
}
if [ -x "$wine32_loader" ] && ! runs_i386; then
    echo "This kernel cannot run 32-bit programs: setting up QEMU user mode for Wine's 32-bit loader"
    if ! qemu_ready; then
        codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
        if ! grep -rqs "${codename}-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
            printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: %s-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
                "$codename" | as_root tee /etc/apt/sources.list.d/tarvik-backports.sources >/dev/null
        fi
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            -t "${codename}-backports" qemu-user >/dev/null
    fi
    [ -e "$binfmt/register" ] || as_root mount -t binfmt_misc binfmt_misc "$binfmt" || true
    if [ -e "$binfmt/register" ] && [ ! -e "$binfmt/$i386_entry" ]; then
        # Magic and mask of an i386 ELF executable; F opens the interpreter now, P keeps argv[0].
        printf '%s' ":$i386_entry:M::"'\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'":$(command -v qemu-i386):FP" |
            as_root tee "$binfmt/register" >/dev/null || true
    fi
    if runs_i386; then
        echo "Wine's 32-bit loader runs through qemu-i386"
    else
        echo "warning: Wine's 32-bit loader cannot run on this machine (no binfmt_misc or qemu-i386);" \
             "the 32-bit tests will be reported as skipped" >&2
    fi
fi
