#pragma once
// What the partitioning and boot-record tools do to a disk once their argument text is understood and
// the disk has been found to be a USB disk that is not the system disk (usbprep/DiskGuard.h).
#include <string>

#include "usbprep/PartitionCommand.h"
#include "usbprep/RawDisk.h"

// The system's NTFS formatter, for partition `partition` (from 1, table order) of disk `disk`.
class NtfsFormatter {
public:
    virtual ~NtfsFormatter() = default;
    virtual bool Format(DWORD disk, DWORD partition, const std::wstring& label, bool quick) = 0;
};

// Runs one partitioning command; 0 when done, 1 with `error` saying why not. The delete gives the
// disk's new MBR `eraseSignature` (usbprep/DiskIdentity.h), or keeps the old one when it is 0.
int RunPartitionCommand(const PartitionCommand& command, DWORD systemDiskNumber, RawDisk& disk, NtfsFormatter& ntfs,
                        std::wstring& error, DWORD eraseSignature = 0);

// The boot loader pieces the boot-record tool writes: GRUB's boot.img (its first 440 bytes go in front
// of the partition table) and core.img (written from the second sector on, into the gap before the
// first partition).
struct BootLoaderImages {
    std::string bootImage;
    std::string coreImage;
};

// Runs one boot-record command (not the dismount, which is the caller's); 0 or 1 as above.
int RunBootRecordCommand(const BootRecordCommand& command, RawDisk& disk, const BootLoaderImages& loader,
                         std::wstring& error);
