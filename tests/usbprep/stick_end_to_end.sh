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

# The tools folder as the program unpacks it, with the test build's loader (serial markers).
mkdir -p "$work/tools/tools/grub"
cp "$build/tkpart-sandbox.exe" "$build/tkboot-sandbox.exe" "$work/tools/"
cp "$grub_boot" "$work/tools/tools/grub/boot.img"
cp "$build/grub/test/core.img" "$work/tools/tools/grub/core.img"

truncate -s 2G "$work/stick.img"
truncate -s 64M "$work/system.img"
sfdisk --quiet "$work/system.img" <<<'label: dos
,,7,*' || exit 1
cp "$work/system.img" "$work/system-before.img"
cat >"$work/machine.json" <<'MACHINE'
{ "disks": [ { "number": 0, "busType": 11, "image": "system.img" },
             { "number": 1, "busType": 7, "removable": true, "vendor": "Tarvik", "product": "Test Stick",
               "image": "stick.img" } ],
  "volumes": [ { "letter": "C:", "disk": 0, "partition": 1, "fileSystem": "NTFS" } ] }
MACHINE
export TARVIK_MACHINE="Z:$(printf '%s' "$work/machine.json" | tr / '\\')"
export TARVIK_SANDBOX_RECORD="Z:$(printf '%s' "$work/record.txt" | tr / '\\')"

# run <tool> <words...>: the tool's exit code; its output in $work/out.txt.
run() {
    local tool="$1"
    shift
    "$root/scripts/wine-run.sh" "$arch" "$work/tools/$tool-sandbox.exe" "$@" >"$work/out.txt" 2>&1
    local status=$?
    [ $status -eq 77 ] && { cat "$work/out.txt"; exit 77; }
    return $status
}
expect() {
    local want="$1"
    shift
    run "$@"
    local status=$?
    [ "$status" -eq "$want" ] || { cat "$work/out.txt"; fail "$* gave $status, expected $want"; }
}

# The system disk and a disk that is not there are refused, whatever the caller passed.
expect 1 tkpart 1 /del /all /y
grep -q '系统盘\|不是USB' "$work/out.txt" || { cat "$work/out.txt"; fail "no reason given for refusing disk 0"; }
cmp -s "$work/system.img" "$work/system-before.img" || fail "the system disk was changed"
expect 1 tkpart 9 /del /all /y
expect 2 tkpart 2 /del /y

# The maker's runs (disk 1 is number 2 for the partitioning tool); 200 MiB for the first partition.
size_mb=200
expect 0 tkboot /device=1 /dismount /quiet
expect 0 tkpart 2 /del /all /y
expect 0 tkpart 2 /cre /pri /sz:$size_mb /for /align:1MB /q /v:EFI /END /y
expect 0 tkpart 2 /act /p:1

# The program copies the boot files through the first partition's drive letter; here mtools stands in
# for that copy, into the image.
offset=$((1024 * 1024))
export MTOOLS_SKIP_CHECK=1
part="$work/stick.img@@$offset"
mkdir -p "$work/files"
printf 'fake bootmgr for the test\n' >"$work/files/bootmgr"
printf 'fake bcd\n' >"$work/files/bcd"
printf 'fake pe image\n' >"$work/files/pe.wim"
cp "$root/tools/grub/waldr" "$work/files/waldr"
mmd -i "$part" ::/boot ::/efi ::/efi/microsoft ::/efi/microsoft/boot || fail "mmd"
mcopy -i "$part" "$work/files/waldr" ::/waldr || fail "mcopy waldr"
mcopy -i "$part" "$work/files/bootmgr" ::/boot/bootmgr || fail "mcopy bootmgr"
mcopy -i "$part" "$work/files/bcd" ::/boot/bcd || fail "mcopy bcd"
mcopy -i "$part" "$work/files/bcd" ::/efi/microsoft/boot/bcd || fail "mcopy efi bcd"
mcopy -i "$part" "$work/files/pe.wim" ::/boot/tkhpe.wim || fail "mcopy pe"

expect 0 tkpart 2 /cre /pri /for /NTFS /align:1MB /q /v:DATA /y
expect 0 tkboot /device=1 /partitions /firstpart=0 /quiet
expect 0 tkboot /device=1 /mbr /install /type=GRUB4DOS /boot_file=waldr /quiet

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
for name in ::/waldr ::/boot/bootmgr ::/boot/bcd ::/boot/tkhpe.wim ::/efi/microsoft/boot/bcd; do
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
