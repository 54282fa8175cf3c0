#include "machine/DiskQueries.h"

#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

template <typename T>
T ReadAt(const std::vector<BYTE>& buffer, std::size_t offset) {
    T value{};
    if (offset + sizeof(T) <= buffer.size()) std::memcpy(&value, buffer.data() + offset, sizeof(T));
    return value;
}

std::optional<std::string> DescriptorText(const std::vector<BYTE>& buffer, DWORD returned, DWORD offset) {
    const std::size_t end = std::min<std::size_t>(returned, buffer.size());
    if (offset == 0 || offset >= end) return std::nullopt;
    const char* text = reinterpret_cast<const char*>(buffer.data() + offset);
    return std::string(text, strnlen(text, end - offset));
}

}  // namespace

std::vector<std::wstring> ReadDiskInterfacePaths(Machine& machine, std::size_t limit) {
    std::vector<std::wstring> paths;
    const std::unique_ptr<DiskInterfaceList> list = machine.OpenDiskInterfaces();
    if (!list) return paths;
    std::wstring path;
    for (DWORD index = 0; paths.size() < limit; ++index) {
        if (!list->DevicePath(index, path)) break;
        paths.push_back(path);
    }
    return paths;
}

bool ReadDiskDescriptor(MachineDevice& device, DiskDescriptor& descriptor) {
    std::vector<BYTE> buffer(kDiskDescriptorBytes, 0);
    reinterpret_cast<STORAGE_DEVICE_DESCRIPTOR*>(buffer.data())->Size = kDiskDescriptorBytes;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    DWORD returned = 0;
    if (!device.Control(IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), buffer.data(), kDiskDescriptorBytes,
                        &returned) ||
        returned < offsetof(STORAGE_DEVICE_DESCRIPTOR, RawPropertiesLength))
        return false;
    DiskDescriptor result;
    result.busType = ReadAt<DWORD>(buffer, offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType));
    result.removable = buffer[offsetof(STORAGE_DEVICE_DESCRIPTOR, RemovableMedia)];
    result.vendor = DescriptorText(buffer, returned, ReadAt<DWORD>(buffer, offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset)));
    result.product = DescriptorText(buffer, returned, ReadAt<DWORD>(buffer, offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset)));
    result.serial =
        DescriptorText(buffer, returned, ReadAt<DWORD>(buffer, offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset)));
    descriptor = std::move(result);
    return true;
}

bool ReadDeviceNumber(MachineDevice& device, STORAGE_DEVICE_NUMBER& number) {
    std::vector<BYTE> buffer(sizeof(STORAGE_DEVICE_NUMBER), 0);
    DWORD returned = 0;
    if (!device.Control(IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, buffer.data(), static_cast<DWORD>(buffer.size()),
                        &returned) ||
        returned < sizeof(STORAGE_DEVICE_NUMBER))
        return false;
    number = ReadAt<STORAGE_DEVICE_NUMBER>(buffer, 0);
    return true;
}

bool ReadMediaSize(MachineDevice& device, std::uint64_t& bytes) {
    std::vector<BYTE> media(kDiskMediaTypesBytes, 0);
    DWORD returned = 0;
    if (!device.Control(IOCTL_STORAGE_GET_MEDIA_TYPES_EX, nullptr, 0, media.data(), kDiskMediaTypesBytes, &returned) ||
        returned < offsetof(GET_MEDIA_TYPES, MediaInfo) + sizeof(DISK_GEOMETRY))
        return false;
    const auto geometry = ReadAt<DISK_GEOMETRY>(media, offsetof(GET_MEDIA_TYPES, MediaInfo));
    bytes = static_cast<std::uint64_t>(geometry.TracksPerCylinder) * geometry.SectorsPerTrack * geometry.BytesPerSector *
            static_cast<std::uint64_t>(geometry.Cylinders.QuadPart);
    return true;
}

std::vector<VolumeLetter> ReadVolumeLetters(Machine& machine, const std::wstring& volumePrefix, DWORD access, DWORD share) {
    std::vector<VolumeLetter> letters;
    const DWORD needed = machine.LogicalDriveStrings(0, nullptr);
    if (needed == 0) return letters;
    std::vector<wchar_t> roots(static_cast<std::size_t>(needed) + 1, L'\0');
    const DWORD length = machine.LogicalDriveStrings(needed, roots.data());
    if (length == 0 || length > needed) return letters;
    for (std::size_t position = 0; position < length && roots[position] != L'\0';) {
        const std::wstring root(roots.data() + position);
        position += root.size() + 1;
        const UINT type = machine.DriveType(root);
        if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) continue;
        const std::wstring letter = !root.empty() && root.back() == L'\\' ? root.substr(0, root.size() - 1) : root;
        const auto volume = machine.OpenDevice(volumePrefix + letter, access, share);
        STORAGE_DEVICE_NUMBER number{};
        if (!volume || !ReadDeviceNumber(*volume, number)) continue;
        letters.push_back({letter, number.DeviceNumber, number.PartitionNumber});
    }
    return letters;
}
