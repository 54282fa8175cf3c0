#!/usr/bin/env bash
# A 2 GiB simulated stick made into a boot drive by the sandbox builds of the disk tools, with the
# maker's argument texts in the maker's order, then checked with Linux's own tools: sfdisk (layout),
# fsck.fat (our FAT32), mtools (files), the MBR (GRUB's boot code) and, when QEMU is installed, a BIOS
# start that must reach GRUB and its \waldr configuration (markers on the serial port of the test
# build's core.img). A system disk passed by mistake must be refused and left alone.
# stick_end_to_end.sh <win32|win64> <build folder>
set -uo pipefail
arch="$1"
build="$2"
root="$(cd "$(dirname "$0")/../.." && pwd)"
for tool in sfdisk fsck.fat mdir mcopy truncate python3; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup-deps.sh)"; exit 77; }
done
grub_boot=/usr/lib/grub/i386-pc/boot.img
[ -f "$grub_boot" ] && [ -f "$build/grub/test/core.img" ] ||
    { echo "skipped: grub-pc-bin is not installed (scripts/setup-deps.sh)"; exit 77; }

work="$(mktemp -d "${TMPDIR:-/tmp}/tarvik-stick-$arch.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The tools folder as the program unpacks it, with the test build's loader (serial markers); a
# machine whose system disk is an image too.
mkdir -p "$work/tools/tools/grub"
cp "$build/tkpart-sandbox.exe" "$build/tkboot-sandbox.exe" "$work/tools/"
cp "$grub_boot" "$work/tools/tools/grub/boot.img"
cp "$build/grub/test/core.img" "$work/tools/tools/grub/core.img"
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

# The stick, made as the maker makes it.
size_mb=200
TARVIK_GRUB_CORE=test "$root/scripts/make-stick-image.sh" "$arch" "$work/stick.img" 2048 $size_mb
status=$?
[ $status -eq 77 ] && exit 77
[ $status -eq 0 ] || fail "make-stick-image.sh gave $status"
cp "$work/stick.img.record.txt" "$work/record.txt"
export MTOOLS_SKIP_CHECK=1
part="$work/stick.img@@$((1024 * 1024))"

# Layout: partition 1 active FAT32 (LBA) of size_mb MiB from 1 MiB, partition 2 NTFS to the end.
sfdisk --json "$work/stick.img" >"$work/layout.json" || fail "sfdisk cannot read the stick"
python3 - "$work/layout.json" "$size_mb" <<'CHECK' || exit 1
import json, sys
table = json.load(open(sys.argv[1]))["partitiontable"]
size_mb = int(sys.argv[2])
parts = table["partitions"]
assert table["label"] == "dos", table
assert len(parts) == 2, parts
first, second = parts
assert first["start"] == 2048 and first["size"] == size_mb * 2048, first
assert first["type"] == "c" and first.get("bootable") is True, first
assert second["type"] == "7" and not second.get("bootable"), second
assert second["start"] == 2048 + size_mb * 2048, second
assert second["start"] + second["size"] == 2 * 1024 * 1024 * 2, second
CHECK
grep -q "format-ntfs disk 1 partition 2 label DATA" "$work/record.txt" || fail "NTFS format not recorded"
grep -q "dismount disk 1" "$work/record.txt" || fail "dismount not recorded"

# Our FAT32 passes the file-system check, and holds what was copied.
dd if="$work/stick.img" of="$work/part1.img" bs=1M skip=1 count=$size_mb status=none
fsck.fat -n "$work/part1.img" >"$work/fsck.txt" 2>&1 || { cat "$work/fsck.txt"; fail "fsck.fat found faults"; }
mdir -/ -b -i "$part" ::/ >"$work/listing.txt" || fail "mdir"
for name in ::/waldr ::/boot/bootmgr ::/boot/bcd ::/boot/boot.sdi ::/boot/tkhpe.wim ::/EFI/Microsoft/Boot/bcd \
    ::/EFI/Boot/bootx64.efi ::/EFI/Boot/zh-CN/bootx64.efi.mui ::/Boot/Fonts/chs_boot.ttf ::/Boot/zh-CN/bootmgr.exe.mui \
    ::/IWLL/IMGS/addon.7z; do
    grep -qi "^$name$" "$work/listing.txt" || { cat "$work/listing.txt"; fail "$name missing"; }
done
label="$(mlabel -s -i "$part" :: | sed 's/ *$//')"
[ "$label" = " Volume label is EFI" ] || fail "label: $label"

# GRUB's boot code in front of the table (boot.img's first 0x5C bytes and its code after 0x68), and
# core.img from the second sector.
cmp -s <(head -c 92 "$grub_boot") <(head -c 92 "$work/stick.img") || fail "MBR code is not GRUB's"
cmp -s <(tail -c +105 "$grub_boot" | head -c 336) <(tail -c +105 "$work/stick.img" | head -c 336) ||
    fail "MBR code after the parameters is not GRUB's"
core_size=$(stat -c %s "$build/grub/test/core.img")
cmp -s <(tail -c +513 "$build/grub/test/core.img") <(tail -c +1025 "$work/stick.img" | head -c $((core_size - 512))) ||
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

# A BIOS start (SeaBIOS, no KVM) must reach GRUB and \waldr.
if command -v qemu-system-x86_64 >/dev/null; then
    timeout 120 qemu-system-x86_64 -machine pc -accel tcg -m 128 -display none -no-reboot \
        -drive "file=$work/stick.img,format=raw,if=ide" -serial "file:$work/serial.txt" -monitor none &
    qemu=$!
    for _ in $(seq 120); do
        grep -q TARVIK-WALDR "$work/serial.txt" 2>/dev/null && break
        kill -0 $qemu 2>/dev/null || break
        sleep 1
    done
    kill $qemu 2>/dev/null
    wait $qemu 2>/dev/null
    grep -q TARVIK-GRUB-CORE "$work/serial.txt" || { cat "$work/serial.txt"; fail "GRUB did not start"; }
    grep -q TARVIK-WALDR "$work/serial.txt" || { cat "$work/serial.txt"; fail "GRUB did not read \\waldr"; }
    echo "QEMU reached GRUB and \\waldr"
else
    echo "note: qemu-system-x86_64 is not installed; the BIOS start was not tried"
fi
echo "stick made and checked"
