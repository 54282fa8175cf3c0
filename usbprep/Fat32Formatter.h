#pragma once
// Our own FAT32 formatter: writes an empty FAT32 file system (boot sector with its backup, FS
// information sector, two FATs, an empty root directory with the volume label) into a byte range
// of a disk. It writes through RawDisk only, so it works on a stick and on a raw image alike.
#include <cstdint>
#include <string>

#include "usbprep/RawDisk.h"

struct Fat32Geometry {
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t reservedSectors = 32;
    std::uint32_t fatSectors = 0;  // each of the two FATs
    std::uint32_t clusters = 0;
};

enum class Fat32Result { Done, TooSmall, TooLarge, WriteFailed };

// The layout the formatter chooses for a partition of `sectors` sectors of `sectorBytes` (the disk's
// logical sector: 512 or 4096): the cluster size by Windows' own table for FAT32 (512 bytes up to
// 260 MiB, 4 KiB up to 8 GiB, 8, 16, then 32 KiB; never less than a sector), the FAT size by the formula
// Microsoft publishes for FAT32. TooSmall below 65,525 clusters, TooLarge beyond what 32-bit sector
// counts hold.
Fat32Result ChooseFat32Geometry(std::uint64_t sectors, Fat32Geometry& geometry, std::uint32_t sectorBytes = 512);

// Formats the partition that starts at `startLba` with `sectors` sectors of the disk's logical sector
// size. `label` fits FAT (CheckVolumeLabel in usbprep/PartitionCommand.h); `volumeId` the serial number.
Fat32Result FormatFat32(RawDisk& disk, std::uint32_t startLba, std::uint32_t sectors, const std::wstring& label,
                        std::uint32_t volumeId);
