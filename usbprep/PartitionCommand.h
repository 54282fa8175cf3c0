#pragma once
// The partitioning tool's argument texts:
//   <disk> /del /all /y
//   <disk> /cre /pri [/sz:<MiB>] [/for [/NTFS|/FAT32]] [/align:<n>MB] [/q] [/v:<label>] [/END] /y
//   <disk> /act /p:<partition>
// <disk> counts the system's disks from 1. Words are matched without regard to case; anything else
// (an unknown word, a repeated one, a missing /y) makes the whole text invalid, so that a caller's
// mistake never reaches a disk.
#include <windows.h>

#include <cstdint>
#include <string>

enum class PartitionAction { DeleteAll, CreatePrimary, Activate };
enum class PartitionFileSystem { None, Fat32, Ntfs };

struct PartitionCommand {
    DWORD disk = 0;  // from 1
    PartitionAction action = PartitionAction::DeleteAll;
    std::uint64_t sizeMiB = 0;  // 0: the rest of the free space
    PartitionFileSystem fileSystem = PartitionFileSystem::None;
    std::uint64_t alignMiB = 1;
    bool quick = false;
    std::wstring label;
    bool endMarker = false;  // /END: accepted; it ends the partition's options and changes nothing
    DWORD partition = 0;     // /act: the partition number, from 1 in table order
};

// False when the text is not one of the forms above.
bool ParsePartitionCommand(const std::wstring& text, PartitionCommand& command);

// The boot-record tool's argument texts:
//   /device=<disk> /partitions /firstpart=<entry> [/quiet]
//   /device=<disk> /mbr /install /type=GRUB4DOS /boot_file=<file> [/quiet]
//   /device=<disk> /dismount [/quiet]      (the preparation step)
// <disk> is the system disk number (from 0).
enum class BootRecordAction { OrderPartitions, InstallMbr, Dismount };

struct BootRecordCommand {
    DWORD disk = 0;
    BootRecordAction action = BootRecordAction::OrderPartitions;
    DWORD firstEntry = 0;
    std::wstring bootFile;
    bool quiet = false;
};

bool ParseBootRecordCommand(const std::wstring& text, BootRecordCommand& command);
