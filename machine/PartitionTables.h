#pragma once
// Partition tables of the simulated disks: the drive layout Windows reports for an MBR disk (primary
// table and the chain of extended boot records), and the reading of a raw disk image's MBR or GPT.
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/MachineDescription.h"

// One of the four entries of an MBR or an extended boot record, as stored on disk.
struct MbrSlot {
    BYTE type = 0;
    bool active = false;
    std::uint32_t startLba = 0;  // primary table: absolute; boot record: relative (see MbrTable)
    std::uint32_t sectors = 0;
};

// One partition table: the MBR (tableLba 0) or an extended boot record. In a boot record the
// partition's start counts from the record itself, the link to the next record from the start of the
// extended partition.
struct MbrTable {
    std::array<MbrSlot, 4> slots{};
    std::uint64_t tableLba = 0;
    std::uint64_t extendedLba = 0;
};

bool IsExtendedPartitionType(BYTE type);

// The layout entries Windows reports for these tables, four per table, partitions numbered in order
// (empty slots and extended containers have number 0).
std::vector<SimulatedPartition> BuildMbrLayout(const std::vector<MbrTable>& tables, DWORD sectorBytes);

// Where and why an image could not be read.
struct ImageProblem {
    std::uint64_t offset = 0;
    const char* reason = nullptr;  // a protected text
};

// Reads the partition table of a raw disk image into `disk` (style, identifiers, layout). An image
// without a boot signature is an uninitialised (raw) disk. False with `problem` when the image is
// unreadable or its tables are malformed.
bool ReadDiskImage(const std::wstring& path, SimulatedDisk& disk, std::uint64_t& imageBytes, ImageProblem& problem);

// The file system whose boot sector lies at `offset` of a raw disk image: L"FAT32" or L"NTFS" (by the
// names their boot sectors carry); empty for anything else or an unreadable image.
std::wstring ImageFileSystemAt(const std::wstring& path, std::uint64_t offset);

// Reads the image's partition table again into `disk` (style, identifiers, layout); the rest of the
// disk stays. False, and `disk` unchanged, when the image cannot be read.
bool RereadDiskImage(SimulatedDisk& disk);
