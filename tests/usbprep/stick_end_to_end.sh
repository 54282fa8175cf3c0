#!/usr/bin/env bash
# The USB maker end to end on the sandbox. First the disk tools' refusals (system disk, SATA disk, a
# stick of another identity), then a 1 GiB simulated stick made into a boot drive by the program's own
# job ("开始制作" on the USB maker page, tests/usb/UsbStickJob.cpp): the job decides every tool argument
# and every file; the boot files come out of the installer-environment image the job copies (a WIM made
# here by wimtools, holding the demo machine's stand-in boot folder), while the machine's own Windows
# folder has only a 32-bit UEFI loader, so a stick made from it could not start by UEFI. The sandbox
# stands in only for Windows: the stick's volumes reach the program as
# drive letters whose host folders the sandbox's disk tools write into the image (mtools) when they take
# the volumes off line, and NTFS is made by mkntfs (scripts/sandbox-disk-helper.sh). Then Linux's own
# tools check the image: sfdisk (layout), fsck.fat (our FAT32), mtools (files and stores), ntfsinfo and
# ntfsls (the data partition), the MBR and GRUB's core.img; and QEMU starts it twice, SeaBIOS through
# MBR -> GRUB -> \waldr -> \boot\bootmgr and OVMF (the stick as USB storage) through
# \EFI\Boot\bootx64.efi, each to the marker that the demo machine's stand-in boot manager prints.
# stick_end_to_end.sh <win32|win64> <build folder> [where to keep the stick image]
set -uo pipefail
arch="$1"
build="$2"
keep="${3:-}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
for tool in sfdisk fsck.fat mdir mcopy mtype truncate python3 mkntfs ntfsinfo ntfsls wimcapture; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup-deps.sh)"; exit 77; }
done
grub_boot=/usr/lib/grub/i386-pc/boot.img
[ -f "$grub_boot" ] && [ -f "$build/grub/release/core.img" ] ||
    { echo "skipped: grub-pc-bin is not installed (scripts/setup-deps.sh)"; exit 77; }
[ -f "$build/windows-boot/Boot/EFI/bootmgfw.efi" ] ||
    { echo "skipped: grub-efi-amd64-bin is not installed (scripts/setup-deps.sh)"; exit 77; }

work="$(mktemp -d "${TMPDIR:-/tmp}/tarvik-stick-$arch.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
# The sandbox's disk tools, and a machine whose system disk is an image too.
mkdir -p "$work/tools/tools/grub"
cp "$build/tkpart-sandbox.exe" "$build/tkboot-sandbox.exe" "$work/tools/"
cp "$grub_boot" "$work/tools/tools/grub/boot.img"
cp "$build/grub/release/core.img" "$work/tools/tools/grub/core.img"
truncate -s 64M "$work/system.img"
truncate -s 64M "$work/other.img"
printf 'label: dos\n,,7,*\n' | sfdisk --quiet "$work/system.img" || exit 1
cp "$work/system.img" "$work/system-before.img"
cat >"$work/machine.json" <<'MACHINE'
{ "disks": [ { "number": 0, "busType": 7, "image": "system.img" },
             { "number": 1, "busType": 11, "image": "other.img" } ],
  "volumes": [ { "letter": "C:", "disk": 0, "partition": 1, "fileSystem": "NTFS" } ] }
MACHINE
export TARVIK_MACHINE="Z:$(printf '%s' "$work/machine.json" | tr / '\\')"
export TARVIK_SANDBOX_RECORD="Z:$(printf '%s' "$work/refused-record.txt" | tr / '\\')"
run() {
    "$root/scripts/wine-run.sh" "$arch" "$work/tools/$1-sandbox.exe" "${@:2}" >"$work/out.txt" 2>&1
}
expect() {
    local want="$1"
    shift
    run "$@"
    local status=$?
    [ $status -eq 77 ] && { cat "$work/out.txt"; exit 77; }
    [ "$status" -eq "$want" ] || { cat "$work/out.txt"; fail "$* gave $status, expected $want"; }
}

# Windows started from a USB disk (disk 0), a SATA disk, a disk that is not there, a text the tool does
# not know: all refused, nothing written, whatever the caller passed.
expect 1 tkpart 1 /del /all /y
grep -q '系统盘' "$work/out.txt" || { cat "$work/out.txt"; fail "no reason given for refusing the system disk"; }
expect 1 tkboot /device=0 /mbr /install /type=GRUB4DOS /boot_file=waldr /quiet
expect 1 tkpart 2 /del /all /y
grep -q '不是USB' "$work/out.txt" || { cat "$work/out.txt"; fail "no reason given for refusing the SATA disk"; }
expect 1 tkpart 9 /del /all /y
expect 2 tkpart 2 /del /y
# on_machine <description> <command...>: runs the command with another machine description.
on_machine() {
    local saved="$TARVIK_MACHINE"
    export TARVIK_MACHINE="Z:$(printf '%s' "$work/$1" | tr / '\\')"
    "${@:2}"
    export TARVIK_MACHINE="$saved"
}

# A USB stick named by no identity, or by another disk's: refused, nothing written.
truncate -s 64M "$work/usb.img"
cat >"$work/machine-usb.json" <<'MACHINE'
{ "disks": [ { "number": 0, "busType": 11, "image": "system.img" },
             { "number": 1, "busType": 7, "vendor": "Tarvik", "product": "Other", "image": "usb.img" } ],
  "volumes": [ { "letter": "C:", "disk": 0, "partition": 1, "fileSystem": "NTFS" } ] }
MACHINE
on_machine machine-usb.json expect 1 tkpart 2 /del /all /y
grep -q '无法确认' "$work/out.txt" || { cat "$work/out.txt"; fail "no reason given for a run without identity"; }
on_machine machine-usb.json expect 1 tkpart 2 /del /all /y \
    /id:R-4000000-0000000000000000
grep -q '不是所选' "$work/out.txt" || { cat "$work/out.txt"; fail "no reason given for another disk's identity"; }
on_machine machine-usb.json expect 1 \
    tkboot /device=1 /mbr /install /type=GRUB4DOS /boot_file=waldr /quiet /id:R-4000000-0000000000000000
[ "$(tr -d '\0' <"$work/usb.img" | wc -c)" -eq 0 ] || fail "a stick of another identity was changed"
cmp -s "$work/system.img" "$work/system-before.img" || fail "the system disk was changed"
[ "$(tr -d '\0' <"$work/other.img" | wc -c)" -eq 0 ] || fail "the SATA disk was changed"
[ ! -s "$work/refused-record.txt" ] || fail "a refused run recorded: $(cat "$work/refused-record.txt")"

# The installer-environment image: a system image whose Windows folder holds the stand-in boot
# folder (and some bulk); the Windows folder of the machine running the job: the same boot folder with
# a 32-bit UEFI loader and a boot manager that is none.
mkdir -p "$work/pe-root/Windows" "$work/pe-root/Windows/System32"
cp -r "$build/windows-boot/Boot" "$work/pe-root/Windows/Boot"
head -c $((3 << 20)) /dev/urandom >"$work/pe-root/Windows/System32/bulk.bin"
wimcapture "$work/pe-root" "$work/pe.wim" --compress=none >/dev/null || fail "wimcapture"
mkdir -p "$work/windows32"
cp -r "$build/windows-boot/Boot" "$work/windows32/Boot"
python3 - "$work/windows32/Boot/EFI/bootmgfw.efi" <<'PE'
import struct, sys
header = bytearray(0x40); header[0:2] = b"MZ"; header[0x3C:0x40] = struct.pack("<I", 0x40)
open(sys.argv[1], "wb").write(bytes(header) + b"PE\0\0" + struct.pack("<H", 0x14C) + b"32-bit loader")
PE
printf 'not the boot manager\n' >"$work/windows32/Boot/PCAT/bootmgr"

# The stick, made by the program's job: a 1 GiB image, its volumes on K: and L:.
stick_mib=1024
# The first partition: installer image and add-on (none) in MiB, the fraction cut off, plus 100.
size_mb=$(( $(stat -c %s "$work/pe.wim") / 1048576 + 100 ))
truncate -s "${stick_mib}M" "$work/stick.img"
cat >"$work/machine-stick.json" <<'MACHINE'
{ "disks": [ { "number": 0, "busType": 11, "image": "system.img" },
             { "number": 1, "busType": 7, "removable": true, "vendor": "Tarvik", "product": "Sandbox Stick",
               "image": "stick.img",
               "mounts": [ { "letter": "K:", "root": "stick-1" }, { "letter": "L:", "root": "stick-2" } ] } ],
  "volumes": [ { "letter": "C:", "disk": 0, "partition": 1, "fileSystem": "NTFS" } ] }
MACHINE
export TARVIK_MACHINE="$(windows_path "$work/machine-stick.json")"
export TARVIK_MACHINE_ROOTS="$(windows_path "$work")"
export TARVIK_SANDBOX_RECORD="$(windows_path "$work/record.txt")"
export TARVIK_SANDBOX_DISK_HELPER="$(windows_path "$root/scripts/sandbox-disk-helper.sh")"
export TARVIK_STICK_MACHINE="$TARVIK_MACHINE"
export TARVIK_STICK_WINDOWS="$(windows_path "$work/windows32")"
export TARVIK_STICK_PE_IMAGE="$(windows_path "$work/pe.wim")"
export TARVIK_STICK_TOOLS="$(windows_path "$build")"
"$root/scripts/wine-run.sh" "$arch" "$build/usb_stick_job.exe" >"$work/job.txt" 2>&1
status=$?
[ $status -eq 77 ] && { cat "$work/job.txt"; exit 77; }
grep -q '\[  PASSED  \] 1 test' "$work/job.txt" || { cat "$work/job.txt"; cat "$work/record.txt" 2>/dev/null; fail "the job did not make the stick ($status)"; }
grep -q 'SKIPPED' "$work/job.txt" && { cat "$work/job.txt"; fail "the job was skipped"; }
echo "the program's job made the stick"
export MTOOLS_SKIP_CHECK=1
part="$work/stick.img@@$((1024 * 1024))"

# Layout: partition 1 active FAT32 (LBA) of size_mb MiB from 1 MiB, partition 2 NTFS to the end.
sfdisk --json "$work/stick.img" >"$work/layout.json" || fail "sfdisk cannot read the stick"
python3 - "$work/layout.json" "$size_mb" "$stick_mib" <<'CHECK' || exit 1
import json, sys
table = json.load(open(sys.argv[1]))["partitiontable"]
size_mb, stick_mib = int(sys.argv[2]), int(sys.argv[3])
parts = table["partitions"]
assert table["label"] == "dos", table
assert len(parts) == 2, parts
first, second = parts
assert first["start"] == 2048 and first["size"] == size_mb * 2048, first
assert first["type"] == "c" and first.get("bootable") is True, first
assert second["type"] == "7" and not second.get("bootable"), second
assert second["start"] == 2048 + size_mb * 2048, second
assert second["start"] + second["size"] == stick_mib * 2048, second
CHECK
grep -q "dismount disk 1" "$work/record.txt" || fail "the stick's volumes were not taken off line first"
grep -q "format-ntfs disk 1 partition 2 label DATA" "$work/record.txt" || fail "NTFS format not recorded"

# Our FAT32 passes the file-system check, and holds what the job copied and made.
dd if="$work/stick.img" of="$work/part1.img" bs=1M skip=1 count=$size_mb status=none
fsck.fat -n "$work/part1.img" >"$work/fsck.txt" 2>&1 || { cat "$work/fsck.txt"; fail "fsck.fat found faults"; }
mdir -/ -b -i "$part" ::/ >"$work/listing.txt" || fail "mdir"
boot="$build/windows-boot/Boot"
for pair in "::/waldr|$root/tools/grub/waldr" "::/boot/bootmgr|$boot/PCAT/bootmgr" \
    "::/boot/boot.sdi|$boot/DVD/PCAT/boot.sdi" "::/EFI/Boot/bootx64.efi|$boot/EFI/bootmgfw.efi" \
    "::/EFI/Boot/zh-CN/bootx64.efi.mui|$boot/EFI/zh-CN/bootmgfw.efi.mui" \
    "::/Boot/Fonts/chs_boot.ttf|$boot/Fonts/chs_boot.ttf" "::/Boot/Fonts/wgl4_boot.ttf|$boot/Fonts/wgl4_boot.ttf" \
    "::/EFI/Microsoft/Boot/Fonts/chs_boot.ttf|$boot/Fonts/chs_boot.ttf" \
    "::/Boot/zh-CN/bootmgr.exe.mui|$boot/PCAT/zh-CN/bootmgr.exe.mui"; do
    name="${pair%%|*}" source="${pair#*|}"
    grep -qi "^$name$" "$work/listing.txt" || { cat "$work/listing.txt"; fail "$name missing"; }
    cmp -s <(mtype -i "$part" "$name") "$source" || fail "$name is not $source"
done
pe="$(grep -i '^::/boot/[^/]*hpe\.wim$' "$work/listing.txt")"
[ -n "$pe" ] || { cat "$work/listing.txt"; fail "the installer image is missing"; }
cmp -s <(mtype -i "$part" "$pe") "$work/pe.wim" || fail "$pe is not the installer image"
# The boot stores (the system's boot-configuration tool's stand-in writes them as text): each starts
# the installer image from a ramdisk on the stick itself.
for store in ::/boot/bcd ::/EFI/Microsoft/Boot/bcd; do
    grep -qi "^$store$" "$work/listing.txt" || { cat "$work/listing.txt"; fail "the boot store $store is missing"; }
    mtype -i "$part" "$store" >"$work/store.txt"
    grep -qi "$(basename "$pe")" "$work/store.txt" || { cat "$work/store.txt"; fail "$store does not start the installer image"; }
done
label="$(mlabel -s -i "$part" :: | sed 's/ *$//')"
[ "$label" = " Volume label is EFI" ] || fail "label: $label"

# The data partition: a real NTFS (mkntfs) that ntfs-3g's tools read.
first_bytes=$(( (1 + size_mb) * 1024 * 1024 ))
dd if="$work/stick.img" of="$work/part2.img" bs=1M skip=$((1 + size_mb)) conv=sparse status=none
ntfsinfo -m "$work/part2.img" >"$work/ntfsinfo.txt" 2>&1 || { cat "$work/ntfsinfo.txt"; fail "ntfsinfo cannot read partition 2"; }
# The label the job chose (UsbStickJob.cpp), set through the machine like any volume's.
grep -q "Volume Name: TARVIKUSB" "$work/ntfsinfo.txt" || { cat "$work/ntfsinfo.txt"; fail "partition 2 has not the job's label"; }
grep -q "volume-label L: TARVIKUSB" "$work/record.txt" || fail "the label was not set through the machine"
ntfsls -s -a "$work/part2.img" >"$work/ntfsls.txt" 2>&1 || { cat "$work/ntfsls.txt"; fail "ntfsls cannot list partition 2"; }
grep -q '^\$MFT$' "$work/ntfsls.txt" || { cat "$work/ntfsls.txt"; fail "partition 2 lists no \$MFT"; }
rm -f "$work/part2.img"

# GRUB's boot code in front of the table (boot.img's first 0x5C bytes and its code after 0x68), and
# the release core.img from the second sector.
cmp -s <(head -c 92 "$grub_boot") <(head -c 92 "$work/stick.img") || fail "MBR code is not GRUB's"
cmp -s <(tail -c +105 "$grub_boot" | head -c 336) <(tail -c +105 "$work/stick.img" | head -c 336) ||
    fail "MBR code after the parameters is not GRUB's"
core="$build/grub/release/core.img"
core_size=$(stat -c %s "$core")
cmp -s <(tail -c +513 "$core") <(tail -c +1025 "$work/stick.img" | head -c $((core_size - 512))) ||
    fail "core.img is not in the gap"

# A stick of 4 KiB logical sectors: our FAT32 counts in them, and fsck.fat finds it clean.
truncate -s 512M "$work/stick4k.img"
cat >"$work/machine-4k.json" <<'MACHINE'
{ "disks": [ { "number": 0, "busType": 11, "image": "system.img" },
             { "number": 1, "busType": 7, "vendor": "Tarvik", "product": "4K Stick", "sectorBytes": 4096,
               "image": "stick4k.img" } ],
  "volumes": [ { "letter": "C:", "disk": 0, "partition": 1, "fileSystem": "NTFS" } ] }
MACHINE
id4k="$(python3 - <<'TOKEN'
h = 0xCBF29CE484222325
for c in b"Tarvik\x1f4K Stick\x1f":
    h = ((h ^ c) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
print("R-%X-%016X" % (512 * 1024 * 1024, h))
TOKEN
)"
on_machine machine-4k.json expect 0 tkpart 2 /del /all /y "/id:$id4k"
on_machine machine-4k.json expect 0 \
    tkpart 2 /cre /pri /sz:300 /for /align:1MB /q /v:EFI /END /y "/id:$id4k"
dd if="$work/stick4k.img" of="$work/part4k.img" bs=1M skip=1 count=300 status=none
fsck.fat -n "$work/part4k.img" >"$work/fsck4k.txt" 2>&1 || { cat "$work/fsck4k.txt"; fail "fsck.fat found faults (4 KiB sectors)"; }
[ "$(od -An -tu2 -j11 -N2 "$work/part4k.img" | tr -d ' ')" = 4096 ] || fail "the 4 KiB stick's FAT32 has other sectors"
rm -f "$work/stick4k.img" "$work/part4k.img"
echo "a 4 KiB-sector stick formats and fsck.fat is clean"

# Two starts in QEMU (no KVM): each must reach the place of the Windows boot manager, whose stand-in
# prints a marker on the first serial port. qemu_until <marker> <seconds> <serial file> <qemu args...>
qemu_until() {
    local marker="$1" seconds="$2" serial="$3"
    shift 3
    rm -f "$serial"
    timeout "$seconds" qemu-system-x86_64 -accel tcg -display none -no-reboot -monitor none \
        -serial "file:$serial" "$@" &
    local qemu=$!
    for _ in $(seq "$seconds"); do
        grep -qa "$marker" "$serial" 2>/dev/null && break
        kill -0 $qemu 2>/dev/null || break
        sleep 1
    done
    kill $qemu 2>/dev/null
    wait $qemu 2>/dev/null
    grep -qa "$marker" "$serial"
}
if command -v qemu-system-x86_64 >/dev/null; then
    # SeaBIOS: MBR -> GRUB's core.img -> \waldr -> ntldr /boot/bootmgr.
    qemu_until TARVIK-BOOTMGR 120 "$work/bios-serial.txt" -machine pc -m 128 \
        -drive "file=$work/stick.img,format=raw,if=ide,snapshot=on" ||
        { cat -v "$work/bios-serial.txt"; fail "the BIOS start did not reach \\boot\\bootmgr"; }
    echo "QEMU (SeaBIOS) reached \\boot\\bootmgr through GRUB and \\waldr"
    ovmf=/usr/share/OVMF/OVMF_CODE.fd
    if [ -f "$ovmf" ] && [ -f /usr/share/OVMF/OVMF_VARS.fd ]; then
        cp /usr/share/OVMF/OVMF_VARS.fd "$work/vars.fd"
        qemu_until TARVIK-BOOTMGFW 240 "$work/uefi-serial.txt" -machine q35 -m 256 \
            -drive "if=pflash,format=raw,readonly=on,file=$ovmf" -drive "if=pflash,format=raw,file=$work/vars.fd" \
            -device usb-ehci,id=ehci -drive "if=none,id=stick,file=$work/stick.img,format=raw,snapshot=on" \
            -device usb-storage,bus=ehci.0,drive=stick ||
            { tail -c 3000 "$work/uefi-serial.txt" | cat -v; fail "the UEFI start did not reach \\EFI\\Boot\\bootx64.efi"; }
        echo "QEMU (OVMF, USB storage) started \\EFI\\Boot\\bootx64.efi"
    else
        echo "note: ovmf is not installed; the UEFI start was not tried"
    fi
else
    echo "note: qemu-system-x86_64 is not installed; the starts were not tried"
fi
if [ -n "$keep" ]; then
    cp --sparse=always "$work/stick.img" "$keep" || fail "cannot keep the image at $keep"
    echo "the stick image: $(realpath "$keep")"
fi
echo "stick made and checked"
