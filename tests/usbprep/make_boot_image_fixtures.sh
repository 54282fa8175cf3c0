#!/bin/bash
# Writes the installer-image fixtures of the boot-file tests into <output-folder>, with Debian's own
# image tools (wimtools, xorriso); each boot file holds its own name and where it came from:
#   pe.wim        two images, each a Windows folder with a Boot folder (the en-US language resources
#                 only); the first image's files are the ones to take
#   pe32.wim      the same, but its UEFI loader is a 32-bit program
#   nosdi.wim     a Boot folder without boot.sdi
#   disc.iso      an installer disc: \bootmgr, \efi\boot\bootx64.efi, \boot\... (zh-CN resources)
# Without the tools, four-byte stand-ins take their places and the tests that need them say so.
set -euo pipefail
out=$(realpath -m "$1")
mkdir -p "$out"
work=$out/fixture-work
rm -rf "$work" "$out"/*.wim "$out"/*.iso
mkdir -p "$work"
if ! command -v wimcapture >/dev/null || ! command -v xorriso >/dev/null; then
    for f in pe.wim pe32.wim nosdi.wim disc.iso; do printf none >"$out/$f"; done
    exit 0
fi
# pe <file> <machine>: a PE header with that machine field, then the file's name.
pe() {
    python3 - "$1" "$2" <<'PY'
import struct, sys
header = bytearray(0x40)
header[0:2] = b"MZ"
header[0x3C:0x40] = struct.pack("<I", 0x40)
sys.stdout = open(sys.argv[1], "wb")
sys.stdout.write(bytes(header) + b"PE\0\0" + struct.pack("<H", int(sys.argv[2], 16)) + sys.argv[1].encode())
PY
}
# windows_boot <root> <tag> <uefi machine>: a Windows folder's Boot folder below <root>.
windows_boot() {
    local b="$1/Windows/Boot"
    mkdir -p "$b/PCAT/en-US" "$b/EFI/en-US" "$b/DVD/PCAT" "$b/Fonts"
    for f in PCAT/bootmgr PCAT/en-US/bootmgr.exe.mui EFI/en-US/bootmgfw.efi.mui DVD/PCAT/boot.sdi \
        Fonts/wgl4_boot.ttf Fonts/chs_boot.ttf; do
        printf '%s %s\n' "$2" "$f" >"$b/$f"
    done
    pe "$b/EFI/bootmgfw.efi" "$3"
    printf '%s\n' "$2" >>"$b/EFI/bootmgfw.efi"
}
capture() { wimcapture "$1" "$2" "$3" --compress=lzx >/dev/null; }
windows_boot "$work/one" image-1 8664
windows_boot "$work/two" image-2 8664
capture "$work/one" "$out/pe.wim" first
wimappend "$work/two" "$out/pe.wim" second >/dev/null
windows_boot "$work/x86" image-x86 14c
capture "$work/x86" "$out/pe32.wim" x86
windows_boot "$work/nosdi" image-nosdi 8664
rm "$work/nosdi/Windows/Boot/DVD/PCAT/boot.sdi"
capture "$work/nosdi" "$out/nosdi.wim" nosdi

d="$work/disc"
mkdir -p "$d/efi/boot/zh-cn" "$d/boot/fonts" "$d/boot/zh-cn" "$d/sources"
for f in bootmgr boot/boot.sdi boot/fonts/wgl4_boot.ttf boot/fonts/chs_boot.ttf boot/zh-cn/bootmgr.exe.mui \
    efi/boot/zh-cn/bootx64.efi.mui sources/boot.wim; do
    printf 'disc %s\n' "$f" >"$d/$f"
done
pe "$d/efi/boot/bootx64.efi" 8664
xorriso -as mkisofs -quiet -iso-level 3 -J -joliet-long -V TARVIK_PE -o "$out/disc.iso" "$d"
rm -rf "$work"
