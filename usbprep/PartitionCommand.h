#pragma once
// The partitioning tool's argument texts:
//   <disk> /del /all /y
//   <disk> /cre /pri [/sz:<MiB>] [/for [/NTFS|/FAT32]] [/align:<n>MB] [/q] [/v:<label>] [/END] /y
//   <disk> /act /p:<partition>
// Every form may end in /id:<token>, the identity of the disk the caller chose; the tool refuses a disk
// that is not that one.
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
    std::wstring identity;   // /id:<token>: the disk the caller chose (usbprep/DiskIdentity.h)
};

// False when the text is not one of the forms above. `why`, when given, receives a message for the
// user when the text is refused for its volume label (empty for any other fault).
bool ParsePartitionCommand(const std::wstring& text, PartitionCommand& command, std::wstring* why = nullptr);

// Whether a file system can hold `label` as its volume label. FAT32: at most 11 bytes in the OEM code
// page (what the boot sector and the root directory hold), every character representable there, none of
// the characters FAT forbids. NTFS: at most 32 characters, no control characters. `why` receives the
// reason for a refusal.
enum class LabelCheck { Fits, Empty, TooLong, NotRepresentable, Forbidden };
LabelCheck CheckVolumeLabel(const std::wstring& label, PartitionFileSystem fileSystem);
std::wstring LabelCheckMessage(LabelCheck check, const std::wstring& label, PartitionFileSystem fileSystem);
// The FAT32 label as the boot sector and the root directory store it: upper case, OEM code page, blank
// padded to 11 bytes; false when it does not fit (CheckVolumeLabel).
bool EncodeFatLabel(const std::wstring& label, BYTE (&bytes)[11]);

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
    std::wstring identity;  // /id:<token>, as above
};

bool ParseBootRecordCommand(const std::wstring& text, BootRecordCommand& command);
