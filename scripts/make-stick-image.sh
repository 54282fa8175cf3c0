#!/usr/bin/env bash
# Makes a sandbox USB stick image: a raw disk image of the simulated machine's stick, turned into a boot
# drive by the sandbox builds of the disk tools with the maker's argument texts in the maker's order.
#   make-stick-image.sh <win32|win64> <image> [stick MiB, 2048] [first partition MiB, 200]
# The files the program copies through the first partition's drive letter are put in with mtools here:
# the fake boot files of demo/windows-boot, \waldr, a stand-in PE image and stand-ins for the two boot
# stores (made by the system's boot-configuration tool on Windows). TARVIK_GRUB_CORE=test takes the
# test build's core.img (markers on the first serial port). The machine's record (dismount, NTFS
# format) is left beside the image as <image>.record.txt. Every tool run names the stick by its
# identity, as the program does.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
arch="${1:?architecture}"
image="$(realpath -m "${2:?image file}")"
stick_mib="${3:-2048}"
size_mb="${4:-200}"
build="$root/build/$arch"
for tool in mmd mcopy truncate python3; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup-deps.sh)"; exit 77; }
done
core="$build/grub/${TARVIK_GRUB_CORE:-release}/core.img"
grub_boot=/usr/lib/grub/i386-pc/boot.img
[ -f "$grub_boot" ] && [ -f "$core" ] || { echo "skipped: grub-pc-bin is not installed (scripts/setup-deps.sh)"; exit 77; }

work="$(mktemp -d "${TMPDIR:-/tmp}/tarvik-make-stick-$arch.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "make-stick-image: $*" >&2; exit 1; }

# The tools folder as the program unpacks it.
mkdir -p "$work/tools/tools/grub"
cp "$build/tkpart-sandbox.exe" "$build/tkboot-sandbox.exe" "$work/tools/" || exit 1
cp "$grub_boot" "$work/tools/tools/grub/boot.img"
cp "$core" "$work/tools/tools/grub/core.img"

rm -f "$image" "$image.record.txt"
truncate -s "${stick_mib}M" "$image" || exit 1
truncate -s 64M "$work/system.img"
printf 'label: dos\n,,7,*\n' | sfdisk --quiet "$work/system.img" || exit 1
ln -s "$image" "$work/stick.img"
cat >"$work/machine.json" <<'MACHINE'
{ "disks": [ { "number": 0, "busType": 11, "image": "system.img" },
             { "number": 1, "busType": 7, "removable": true, "vendor": "Tarvik", "product": "Sandbox Stick",
               "image": "stick.img" } ],
  "volumes": [ { "letter": "C:", "disk": 0, "partition": 1, "fileSystem": "NTFS" } ] }
MACHINE
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
export TARVIK_MACHINE="$(windows_path "$work/machine.json")"
export TARVIK_SANDBOX_RECORD="$(windows_path "$image.record.txt")"

# The stick's identity as the program passes it to every tool run (usbprep/DiskIdentity.h): a blank
# image has no partition table yet, its size, and FNV-1a of vendor, product and (no) serial.
stick_id="$(python3 - "$((stick_mib * 1024 * 1024))" <<'TOKEN'
import sys
h = 0xCBF29CE484222325
for c in b"Tarvik\x1fSandbox Stick\x1f":
    h = ((h ^ c) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
print("R-%X-%016X" % (int(sys.argv[1]), h))
TOKEN
)"
run() {
    "$root/scripts/wine-run.sh" "$arch" "$work/tools/$1-sandbox.exe" "${@:2}" "/id:$stick_id" >"$work/out.txt" 2>&1
    local status=$?
    [ $status -eq 77 ] && { cat "$work/out.txt"; exit 77; }
    [ $status -eq 0 ] || { cat "$work/out.txt" >&2; fail "$* gave $status"; }
}

run tkboot /device=1 /dismount /quiet
run tkpart 2 /del /all /y
run tkpart 2 /cre /pri /sz:$size_mb /for /align:1MB /q /v:EFI /END /y
run tkpart 2 /act /p:1

export MTOOLS_SKIP_CHECK=1
part="$image@@$((1024 * 1024))"
windows="$root/demo/windows-boot"
copy() { mcopy -i "$part" "$1" "::$2" || fail "mcopy $2"; }
mmd -i "$part" ::/boot ::/Boot/Fonts ::/Boot/zh-CN ::/EFI ::/EFI/Boot ::/EFI/Boot/zh-CN ::/EFI/Microsoft \
    ::/EFI/Microsoft/Boot ::/EFI/Microsoft/Boot/Fonts ::/IWLL ::/IWLL/IMGS 2>/dev/null
copy "$windows/Boot/Fonts/wgl4_boot.ttf" /Boot/Fonts/wgl4_boot.ttf
copy "$windows/Boot/Fonts/chs_boot.ttf" /Boot/Fonts/chs_boot.ttf
copy "$windows/Boot/Fonts/wgl4_boot.ttf" /EFI/Microsoft/Boot/Fonts/wgl4_boot.ttf
copy "$windows/Boot/Fonts/chs_boot.ttf" /EFI/Microsoft/Boot/Fonts/chs_boot.ttf
copy "$windows/Boot/PCAT/zh-CN/bootmgr.exe.mui" /Boot/zh-CN/bootmgr.exe.mui
copy "$windows/Boot/PCAT/bootmgr" /boot/bootmgr
copy "$windows/Boot/EFI/bootmgfw.efi" /EFI/Boot/bootx64.efi
copy "$windows/Boot/EFI/zh-CN/bootmgfw.efi.mui" /EFI/Boot/zh-CN/bootx64.efi.mui
copy "$root/tools/grub/waldr" /waldr
copy "$windows/Boot/DVD/PCAT/boot.sdi" /boot/boot.sdi
printf 'FAKE boot store of the sandbox stick (made by the boot-configuration tool on Windows)\r\n' >"$work/bcd"
copy "$work/bcd" /boot/bcd
copy "$work/bcd" /EFI/Microsoft/Boot/bcd
printf 'FAKE installer image of the sandbox stick\r\n' >"$work/pe.wim"
copy "$work/pe.wim" /boot/tkhpe.wim
printf 'FAKE installer add-on of the sandbox stick\r\n' >"$work/addon"
copy "$work/addon" /IWLL/IMGS/addon.7z

run tkpart 2 /cre /pri /for /NTFS /align:1MB /q /v:DATA /y
run tkboot /device=1 /partitions /firstpart=0 /quiet
run tkboot /device=1 /mbr /install /type=GRUB4DOS /boot_file=waldr /quiet
echo "$image: a ${stick_mib} MiB stick image with a ${size_mb} MiB FAT32 boot partition and an NTFS data partition"
