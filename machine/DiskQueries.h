#pragma once
// One reader of what disks and volumes tell about themselves through the machine seam, for every part
// of the program that lists them (the machine inspection, the USB maker's inventory, the disk tools'
// identity check): the disk interfaces, a disk's storage descriptor, its number, its media size, and
// the drive letters with the disk and partition each lies on. Every answer is read only as far as the
// bytes the device returned.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/Machine.h"

inline constexpr DWORD kDiskDescriptorBytes = 551;
inline constexpr DWORD kDiskMediaTypesBytes = 520;

// The interface paths of the present disks, at most `limit`, in the order the system lists them.
std::vector<std::wstring> ReadDiskInterfacePaths(Machine& machine, std::size_t limit);

// The storage device descriptor: the bus, the removable-media byte and the descriptor's 8-bit texts
// (absent when the descriptor gives none or points outside what it returned).
struct DiskDescriptor {
    DWORD busType = 0;
    BYTE removable = 0;
    std::optional<std::string> vendor;
    std::optional<std::string> product;
    std::optional<std::string> serial;
};
bool ReadDiskDescriptor(MachineDevice& device, DiskDescriptor& descriptor);

// The device number of a disk or volume (disk number and partition number).
bool ReadDeviceNumber(MachineDevice& device, STORAGE_DEVICE_NUMBER& number);

// The size from the geometry of the first medium: whole cylinders (none for a card reader without a
// card).
bool ReadMediaSize(MachineDevice& device, std::uint64_t& bytes);

// The letters ("E:") of the fixed and removable volumes, each with its disk and partition number, in
// the order the system gives the drive roots. A volume is opened as `volumePrefix` + letter with
// `access` and `share`; one that does not open or tell its number is left out.
struct VolumeLetter {
    std::wstring letter;
    DWORD disk = 0;
    DWORD partition = 0;
};
std::vector<VolumeLetter> ReadVolumeLetters(Machine& machine, const std::wstring& volumePrefix, DWORD access, DWORD share);
