#include "usbprep/Fat32Formatter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/ProtectedLiteral.h"
#include "texts/usbprep_texts.h"
#include "usbprep/PartitionCommand.h"

namespace {

constexpr std::uint32_t kMinClusters = 65525;
constexpr std::uint32_t kMaxClusters = 0x0FFFFFF5;

void Put16(BYTE* p, std::uint32_t v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
void Put32(BYTE* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

// The label as FAT stores it (usbprep/PartitionCommand.h); "NO NAME" when empty. The tools' parser
// refuses a label that does not fit before anything is written; one that slips through is blanked.
void PutLabel(BYTE* p, const std::wstring& label) {
    BYTE bytes[11];
    if (!EncodeFatLabel(label.empty() ? std::wstring(RevealLiteralW(lit::PartNoLabel)) : label, bytes))
        std::memset(bytes, ' ', sizeof bytes);
    std::memcpy(p, bytes, sizeof bytes);
}

void PutAscii(BYTE* p, const char* literal, std::size_t width) {
    std::memset(p, ' ', width);
    const wchar_t* text = RevealLiteralW(literal);
    for (std::size_t i = 0; i < width && text[i]; ++i) p[i] = text[i] < 0x80 ? static_cast<BYTE>(text[i]) : '_';
}

bool WriteZeros(RawDisk& disk, std::uint64_t offset, std::uint64_t bytes) {
    static const std::vector<BYTE> zeros(1u << 20);
    while (bytes > 0) {
        const std::size_t chunk = static_cast<std::size_t>(bytes < zeros.size() ? bytes : zeros.size());
        if (!disk.Write(offset, zeros.data(), chunk)) return false;
        offset += chunk;
        bytes -= chunk;
    }
    return true;
}

}  // namespace

Fat32Result ChooseFat32Geometry(std::uint64_t sectors, Fat32Geometry& geometry, std::uint32_t sectorBytes) {
    if (sectors > 0xFFFFFFFFull) return Fat32Result::TooLarge;
    if (sectorBytes < 512 || sectorBytes > 4096 || (sectorBytes & (sectorBytes - 1)) != 0) return Fat32Result::WriteFailed;
    const std::uint64_t mib = sectors * sectorBytes >> 20;
    std::uint32_t clusterBytes = 32768;
    if (mib <= 260) clusterBytes = 512;
    else if (mib <= 8 * 1024) clusterBytes = 4096;
    else if (mib <= 16 * 1024) clusterBytes = 8192;
    else if (mib <= 32 * 1024) clusterBytes = 16384;
    // A cluster is at least one sector: on a disk of 4 KiB sectors the smallest clusters are 4 KiB.
    const std::uint32_t perCluster = std::max<std::uint32_t>(1, clusterBytes / sectorBytes);
    Fat32Geometry result;
    result.sectorsPerCluster = perCluster;
    // FAT size: the formula Microsoft publishes for FAT32 volumes, with the FAT entries one sector holds.
    const std::uint64_t entriesPerSector = sectorBytes / 4;
    const std::uint64_t dataAndFats = sectors - result.reservedSectors;
    const std::uint64_t divisor = (2 * entriesPerSector * perCluster + 2) / 2;
    result.fatSectors = static_cast<std::uint32_t>((dataAndFats + divisor - 1) / divisor);
    if (sectors <= result.reservedSectors + 2ull * result.fatSectors) return Fat32Result::TooSmall;
    const std::uint64_t clusters = (sectors - result.reservedSectors - 2ull * result.fatSectors) / perCluster;
    if (clusters < kMinClusters) return Fat32Result::TooSmall;
    if (clusters > kMaxClusters) return Fat32Result::TooLarge;
    result.clusters = static_cast<std::uint32_t>(clusters);
    geometry = result;
    return Fat32Result::Done;
}

Fat32Result FormatFat32(RawDisk& disk, std::uint32_t startLba, std::uint32_t sectors, const std::wstring& label,
                        std::uint32_t volumeId) {
    const std::uint32_t kSector = disk.SectorBytes();
    Fat32Geometry g;
    const Fat32Result chosen = ChooseFat32Geometry(sectors, g, kSector);
    if (chosen != Fat32Result::Done) return chosen;
    const std::uint64_t base = std::uint64_t(startLba) * kSector;

    // Reserved area, both FATs and the root directory's cluster start as zeros.
    const std::uint64_t clearSectors = g.reservedSectors + 2ull * g.fatSectors + g.sectorsPerCluster;
    if (!WriteZeros(disk, base, clearSectors * kSector)) return Fat32Result::WriteFailed;

    std::vector<BYTE> bootSector(kSector), infoSector(kSector), fatSector(kSector), rootSector(kSector);
    BYTE* boot = bootSector.data();
    boot[0] = 0xEB;  // jump over the parameter block to a halt loop
    boot[1] = 0x58;
    boot[2] = 0x90;
    PutAscii(boot + 3, lit::PartFat32OemName, 8);
    Put16(boot + 11, kSector);
    boot[13] = static_cast<BYTE>(g.sectorsPerCluster);
    Put16(boot + 14, g.reservedSectors);
    boot[16] = 2;       // FATs
    boot[21] = 0xF8;    // fixed media
    Put16(boot + 24, 63);
    Put16(boot + 26, 255);
    Put32(boot + 28, startLba);
    Put32(boot + 32, sectors);
    Put32(boot + 36, g.fatSectors);
    Put32(boot + 44, 2);  // root directory cluster
    Put16(boot + 48, 1);  // FS information sector
    Put16(boot + 50, 6);  // backup boot sector
    boot[64] = 0x80;
    boot[66] = 0x29;
    Put32(boot + 67, volumeId);
    PutLabel(boot + 71, label);
    PutAscii(boot + 82, lit::PartFat32TypeName, 8);
    boot[90] = 0xFA;  // cli; hlt; jmp $-1: this volume does not start anything itself
    boot[91] = 0xF4;
    boot[92] = 0xEB;
    boot[93] = 0xFD;
    boot[510] = 0x55;
    boot[511] = 0xAA;
    // A sector longer than 512 bytes carries the signature at its end as well.
    if (kSector > 512) {
        boot[kSector - 2] = 0x55;
        boot[kSector - 1] = 0xAA;
    }

    BYTE* info = infoSector.data();
    Put32(info, 0x41615252);
    Put32(info + 484, 0x61417272);
    Put32(info + 488, g.clusters - 1);  // free clusters: all but the root directory's
    Put32(info + 492, 3);               // next free cluster
    Put32(info + 508, 0xAA550000);
    if (kSector > 512) Put32(info + kSector - 4, 0xAA550000);

    BYTE* fat = fatSector.data();
    Put32(fat, 0x0FFFFFF8);
    Put32(fat + 4, 0x0FFFFFFF);
    Put32(fat + 8, 0x0FFFFFFF);  // root directory: one cluster, end of chain

    BYTE* root = rootSector.data();
    PutLabel(root, label);
    if (root[0] == 0xE5) root[0] = 0x05;  // a first byte 0xE5 (a double-byte lead) would mark the entry free
    root[11] = 0x08;  // volume label entry

    const std::uint64_t fat1 = base + std::uint64_t(g.reservedSectors) * kSector;
    const std::uint64_t fat2 = fat1 + std::uint64_t(g.fatSectors) * kSector;
    const std::uint64_t data = fat2 + std::uint64_t(g.fatSectors) * kSector;
    const bool written = disk.Write(base + 1 * kSector, info, kSector) && disk.Write(base + 6 * kSector, boot, kSector) &&
                         disk.Write(base + 7 * kSector, info, kSector) && disk.Write(fat1, fat, kSector) &&
                         disk.Write(fat2, fat, kSector) && (label.empty() || disk.Write(data, root, kSector)) &&
                         // The boot sector last: until it is there the range is no file system at all.
                         disk.Write(base, boot, kSector);
    return written ? Fat32Result::Done : Fat32Result::WriteFailed;
}
