#include "usbprep/PartitionTool.h"

#include <algorithm>
#include <cstdarg>
#include <vector>

#include "foundation/ProtectedLiteral.h"
#include "texts/usbprep_texts.h"
#include "usbprep/CapacityCheck.h"
#include "usbprep/Fat32Formatter.h"

namespace {

constexpr std::uint64_t kMiB = 1u << 20;

bool ZeroRange(RawDisk& disk, std::uint64_t offset, std::uint64_t bytes) {
    const std::vector<BYTE> zeros(static_cast<std::size_t>(bytes));
    return disk.Write(offset, zeros.data(), zeros.size());
}

// The system's partition number of table slot `slot`: the used slots in front of it, plus one.
DWORD NumberOfSlot(const MbrLayout& layout, std::size_t slot) {
    DWORD number = 1;
    for (std::size_t i = 0; i < slot; ++i) number += layout.entries[i].type != 0;
    return number;
}

// The slot of partition `number` (from 1); -1 when there is none.
int SlotOfNumber(const MbrLayout& layout, DWORD number) {
    for (std::size_t i = 0; i < 4; ++i) {
        if (layout.entries[i].type != 0 && NumberOfSlot(layout, i) == number) return static_cast<int>(i);
    }
    return -1;
}

int DeleteAll(DWORD diskNumber, RawDisk& disk, DWORD eraseSignature, std::wstring& error) {
    MbrLayout old;
    ReadMbrLayout(disk, old);
    // A stick that claims more room than it has is found before anything is made on it.
    const CapacityResult capacity = CheckCapacity(disk, 64, (std::uint64_t(GetTickCount()) << 32) ^ disk.SizeBytes());
    if (capacity != CapacityResult::Genuine) {
        error = FormatLiteralW(capacity == CapacityResult::Fake ? lit::PartErrorFakeCapacity : lit::PartErrorWrite,
                       static_cast<int>(diskNumber), GetLastError());
        return 1;
    }
    // The first and the last MiB go: the old boot code, a GPT with its backup, the first volume's
    // boot sector.
    const std::uint64_t size = disk.SizeBytes();
    const std::uint64_t head = std::min<std::uint64_t>(kMiB, size);
    const std::uint64_t tailStart = size > 2 * kMiB ? size - kMiB : head;
    if (!ZeroRange(disk, 0, head) || (tailStart < size && !ZeroRange(disk, tailStart, size - tailStart))) {
        error = FormatLiteralW(lit::PartErrorWrite, static_cast<int>(diskNumber), GetLastError());
        return 1;
    }
    MbrLayout empty;
    // The signature the caller's identity decides, so that the next run still recognises the stick.
    empty.signature = eraseSignature ? eraseSignature
                                     : old.signature ? old.signature : (GetTickCount() ^ static_cast<DWORD>(size >> 9)) | 1;
    if (!disk.WriteLayout(empty)) {
        error = FormatLiteralW(lit::PartErrorWrite, static_cast<int>(diskNumber), GetLastError());
        return 1;
    }
    return 0;
}

int Create(const PartitionCommand& command, DWORD diskNumber, RawDisk& disk, NtfsFormatter& ntfs, std::wstring& error) {
    MbrLayout layout;
    if (!ReadMbrLayout(disk, layout)) {
        error = FormatLiteralW(lit::PartErrorWrite, static_cast<int>(diskNumber), GetLastError());
        return 1;
    }
    int slot = -1;
    for (int i = 0; i < 4 && slot < 0; ++i) {
        if (layout.entries[i].type == 0) slot = i;
    }
    if (slot < 0) {
        error = FormatLiteralW(lit::PartErrorNoSlot, static_cast<int>(diskNumber));
        return 1;
    }
    const std::uint64_t sector = disk.SectorBytes();
    const std::uint64_t align = command.alignMiB * kMiB / sector;
    // An MBR counts at most 2^32 sectors.
    const std::uint64_t diskSectors = std::min<std::uint64_t>(disk.SizeBytes() / sector, 0xFFFFFFFFull);

    // Free ranges between the used ones, each start aligned; the first that is large enough takes a
    // sized partition, the largest takes one without a size.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> used;
    for (const MbrEntry& entry : layout.entries) {
        if (entry.type != 0) used.emplace_back(entry.startLba, std::uint64_t(entry.startLba) + entry.sectors);
    }
    std::sort(used.begin(), used.end());
    used.emplace_back(diskSectors, diskSectors);
    const std::uint64_t wanted = command.sizeMiB * kMiB / sector;
    std::uint64_t bestStart = 0, bestLength = 0, cursor = 0;
    for (const auto& [start, end] : used) {
        const std::uint64_t alignedStart = (std::max<std::uint64_t>(cursor, 1) + align - 1) / align * align;
        if (start > alignedStart) {
            const std::uint64_t length = start - alignedStart;
            if (wanted != 0 && length >= wanted && bestLength == 0) {
                bestStart = alignedStart;
                bestLength = wanted;
            } else if (wanted == 0 && length > bestLength) {
                bestStart = alignedStart;
                bestLength = length;
            }
        }
        cursor = std::max(cursor, end);
    }
    if (bestLength == 0) {
        error = FormatLiteralW(lit::PartErrorNoSpace, static_cast<int>(diskNumber));
        return 1;
    }

    MbrEntry& entry = layout.entries[slot];
    entry.startLba = static_cast<std::uint32_t>(bestStart);
    entry.sectors = static_cast<std::uint32_t>(bestLength);
    entry.type = command.fileSystem == PartitionFileSystem::Ntfs ? kMbrTypeNtfs : kMbrTypeFat32Lba;
    entry.active = false;
    const DWORD number = NumberOfSlot(layout, static_cast<std::size_t>(slot));

    // FAT32 is written before the table names the partition, so that the system mounts a finished
    // volume and never holds the range while we write it.
    if (command.fileSystem == PartitionFileSystem::Fat32) {
        const Fat32Result result =
            FormatFat32(disk, entry.startLba, entry.sectors, command.label, GetTickCount() ^ (entry.startLba << 8));
        if (result != Fat32Result::Done) {
            error = result == Fat32Result::TooSmall   ? FormatLiteralW(lit::PartErrorTooSmall)
                    : result == Fat32Result::TooLarge ? FormatLiteralW(lit::PartErrorTooLarge)
                                                      : FormatLiteralW(lit::PartErrorWrite, static_cast<int>(diskNumber), GetLastError());
            return 1;
        }
    } else if (!ZeroRange(disk, bestStart * sector, std::min<std::uint64_t>(kMiB, bestLength * sector))) {
        // A stale boot sector at the new start would make the new partition look formatted.
        error = FormatLiteralW(lit::PartErrorWrite, static_cast<int>(diskNumber), GetLastError());
        return 1;
    }
    if (!disk.WriteLayout(layout)) {
        error = FormatLiteralW(lit::PartErrorWrite, static_cast<int>(diskNumber), GetLastError());
        return 1;
    }
    if (command.fileSystem == PartitionFileSystem::Ntfs && !ntfs.Format(diskNumber, number, command.label, command.quick)) {
        error = FormatLiteralW(lit::PartErrorFormat, static_cast<int>(diskNumber), static_cast<int>(number));
        return 1;
    }
    return 0;
}

int Activate(const PartitionCommand& command, DWORD diskNumber, RawDisk& disk, std::wstring& error) {
    MbrLayout layout;
    const int slot = ReadMbrLayout(disk, layout) ? SlotOfNumber(layout, command.partition) : -1;
    if (slot < 0) {
        error = FormatLiteralW(lit::PartErrorNoPartition, static_cast<int>(diskNumber), static_cast<int>(command.partition));
        return 1;
    }
    for (std::size_t i = 0; i < 4; ++i) layout.entries[i].active = static_cast<int>(i) == slot;
    if (!disk.WriteLayout(layout)) {
        error = FormatLiteralW(lit::PartErrorWrite, static_cast<int>(diskNumber), GetLastError());
        return 1;
    }
    return 0;
}

}  // namespace

int RunPartitionCommand(const PartitionCommand& command, DWORD systemDiskNumber, RawDisk& disk, NtfsFormatter& ntfs,
                        std::wstring& error, DWORD eraseSignature) {
    switch (command.action) {
        case PartitionAction::DeleteAll: return DeleteAll(systemDiskNumber, disk, eraseSignature, error);
        case PartitionAction::CreatePrimary: return Create(command, systemDiskNumber, disk, ntfs, error);
        case PartitionAction::Activate: return Activate(command, systemDiskNumber, disk, error);
    }
    return 1;
}

int RunBootRecordCommand(const BootRecordCommand& command, RawDisk& disk, const BootLoaderImages& loader,
                         std::wstring& error) {
    MbrLayout layout;
    if (!ReadMbrLayout(disk, layout)) {
        error = FormatLiteralW(lit::PartErrorWrite, static_cast<int>(command.disk), GetLastError());
        return 1;
    }
    if (command.action == BootRecordAction::OrderPartitions) {
        // The used entries by their place on the disk, with the chosen one first, and no gaps in the
        // table: the order in which older systems and loaders look for the first partition.
        if (layout.entries[command.firstEntry].type == 0) {
            error = FormatLiteralW(lit::PartErrorNoPartition, static_cast<int>(command.disk), static_cast<int>(command.firstEntry + 1));
            return 1;
        }
        std::vector<MbrEntry> rest;
        for (std::size_t i = 0; i < 4; ++i) {
            if (i != command.firstEntry && layout.entries[i].type != 0) rest.push_back(layout.entries[i]);
        }
        std::stable_sort(rest.begin(), rest.end(),
                         [](const MbrEntry& a, const MbrEntry& b) { return a.startLba < b.startLba; });
        MbrLayout ordered;
        ordered.signature = layout.signature;
        ordered.entries[0] = layout.entries[command.firstEntry];
        for (std::size_t i = 0; i < rest.size(); ++i) ordered.entries[i + 1] = rest[i];
        if (!disk.WriteLayout(ordered)) {
            error = FormatLiteralW(lit::PartErrorWrite, static_cast<int>(command.disk), GetLastError());
            return 1;
        }
        return 0;
    }

    // GRUB: boot.img's code in front of the table, core.img in the gap before the first partition.
    // The loader's configuration file is built into core.img: another name cannot be honoured.
    if (_wcsicmp(command.bootFile.c_str(), RevealLiteralW(lit::PartLoaderConfigName)) != 0) {
        error = FormatLiteralW(lit::PartErrorBootFile, command.bootFile.c_str());
        return 1;
    }
    const std::uint64_t sector = disk.SectorBytes();
    std::uint64_t firstStart = disk.SizeBytes() / sector;
    for (const MbrEntry& entry : layout.entries) {
        if (entry.type != 0) firstStart = std::min<std::uint64_t>(firstStart, entry.startLba);
    }
    if (loader.bootImage.size() != 512 || loader.coreImage.empty() ||
        (loader.coreImage.size() + sector - 1) / sector + 1 > firstStart) {
        error = FormatLiteralW(lit::PartErrorNoSpace, static_cast<int>(command.disk));
        return 1;
    }
    std::string core = loader.coreImage;
    core.resize((core.size() + sector - 1) / sector * sector, '\0');
    // diskboot.img (core's first sector) ends with the list of the sectors to load: the rest of
    // core.img follows it directly from the third sector of the disk.
    const std::uint64_t restStart = 2;
    const std::uint16_t restSectors = static_cast<std::uint16_t>(core.size() / sector - 1);
    BYTE* list = reinterpret_cast<BYTE*>(core.data()) + 512 - 12;
    for (int i = 0; i < 8; ++i) list[i] = static_cast<BYTE>(restStart >> (8 * i));
    list[8] = static_cast<BYTE>(restSectors);
    list[9] = static_cast<BYTE>(restSectors >> 8);
    if (!disk.Write(sector, core.data(), core.size())) {
        error = FormatLiteralW(lit::PartErrorWrite, static_cast<int>(command.disk), GetLastError());
        return 1;
    }
    BYTE mbr[512];
    if (!disk.Read(0, mbr, sizeof mbr)) {
        error = FormatLiteralW(lit::PartErrorWrite, static_cast<int>(command.disk), GetLastError());
        return 1;
    }
    std::copy(loader.bootImage.begin(), loader.bootImage.begin() + 440, mbr);
    // boot.img's parameters: the sector of core.img (0x5C, 64 bits), "boot from the drive the BIOS
    // names" (0x64 = 0xFF), and the drive check at 0x66 turned into two NOPs, as GRUB's own setup does
    // for hard disks (some BIOSes pass a floppy's number when they start a USB disk).
    for (int i = 0; i < 8; ++i) mbr[0x5C + i] = static_cast<BYTE>(1ull >> (8 * i));
    mbr[0x64] = 0xFF;
    mbr[0x66] = 0x90;
    mbr[0x67] = 0x90;
    PutMbrLayout(layout, mbr);
    if (!disk.Write(0, mbr, sizeof mbr)) {
        error = FormatLiteralW(lit::PartErrorWrite, static_cast<int>(command.disk), GetLastError());
        return 1;
    }
    return 0;
}
