#include "usbprep/DiskGuard.h"

#include <winioctl.h>

#include <cstdarg>
#include <vector>

#include "foundation/ProtectedLiteral.h"
#include "texts/usbprep_texts.h"

namespace {

// The letter of the system drive ("C"); C when the environment does not say.
wchar_t SystemDriveLetter() {
    wchar_t value[8] = {};
    const DWORD length = GetEnvironmentVariableW(RevealLiteralW(lit::PartSystemDriveVariable), value, 8);
    if (length >= 2 && length < 8 && value[1] == L':' && iswalpha(value[0])) return static_cast<wchar_t>(towupper(value[0]));
    return L'C';
}

}  // namespace

DiskCheck CheckToolTargetDisk(Machine& machine, DWORD number) {
    wchar_t path[64];
    _snwprintf(path, 63, RevealLiteralW(lit::PartPhysicalDrivePattern), static_cast<unsigned long>(number));
    path[63] = L'\0';
    std::unique_ptr<MachineDevice> disk = machine.OpenDevice(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!disk) return DiskCheck::CannotOpen;

    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    BYTE descriptorBuffer[1024] = {};
    DWORD returned = 0;
    if (!disk->Control(IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, descriptorBuffer, sizeof descriptorBuffer,
                       &returned) ||
        returned < offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof(STORAGE_BUS_TYPE))
        return DiskCheck::Unknown;
    const auto* descriptor = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(descriptorBuffer);
    if (descriptor->BusType != BusTypeUsb) return DiskCheck::NotUsb;

    // The system drive's volume may span disks: none of them may be the target. A system drive that
    // cannot be asked refuses every disk.
    wchar_t volumePath[16];
    _snwprintf(volumePath, 15, RevealLiteralW(lit::PartVolumePattern), SystemDriveLetter());
    volumePath[15] = L'\0';
    std::unique_ptr<MachineDevice> volume = machine.OpenDevice(volumePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!volume) return DiskCheck::Unknown;
    std::vector<BYTE> extentsBuffer(sizeof(VOLUME_DISK_EXTENTS) + 31 * sizeof(DISK_EXTENT));
    if (!volume->Control(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, extentsBuffer.data(),
                         static_cast<DWORD>(extentsBuffer.size()), &returned) ||
        returned < offsetof(VOLUME_DISK_EXTENTS, Extents))
        return DiskCheck::Unknown;
    const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(extentsBuffer.data());
    const DWORD count = std::min<DWORD>(extents->NumberOfDiskExtents, 32);
    if (count == 0) return DiskCheck::Unknown;
    for (DWORD i = 0; i < count; ++i) {
        if (extents->Extents[i].DiskNumber == number) return DiskCheck::SystemDisk;
    }
    return DiskCheck::Usable;
}

std::wstring DiskCheckMessage(DiskCheck check, DWORD number) {
    const int shown = static_cast<int>(number);
    switch (check) {
        case DiskCheck::Usable: return {};
        case DiskCheck::CannotOpen: return FormatLiteralW(lit::PartErrorOpen, shown, GetLastError());
        case DiskCheck::NotUsb: return FormatLiteralW(lit::PartErrorNotUsb, shown);
        case DiskCheck::SystemDisk: return FormatLiteralW(lit::PartErrorSystemDisk, shown);
        case DiskCheck::Unknown: break;
    }
    return FormatLiteralW(lit::PartErrorUnknownDisk, shown);
}
