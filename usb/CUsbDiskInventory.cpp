// USB disks and drive letters through the machine seam. Every answer is read only as far as the bytes
// the device returned.
#include "usb/CUsbDiskInventory.h"

#include <winioctl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <memory>

#include "foundation/ProtectedLiteral.h"
#include "framework/TextConvert.h"
#include "machine/Machine.h"
#include "texts/usbdisks_texts.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;  // 7

template <typename T>
T ReadAt(const std::vector<BYTE>& buffer, std::size_t offset) {
    T value{};
    if (offset + sizeof(T) <= buffer.size()) std::memcpy(&value, buffer.data() + offset, sizeof(T));
    return value;
}

// The 8-bit text at `offset` of a descriptor that returned `returned` bytes; the placeholder when the
// offset is 0 or outside what came back.
std::wstring DescriptorText(const std::vector<BYTE>& descriptor, DWORD returned, DWORD offset, const char* placeholder) {
    const std::size_t end = std::min<std::size_t>(returned, descriptor.size());
    if (offset == 0 || offset >= end) return RevealLiteralW(placeholder);
    const char* text = reinterpret_cast<const char*>(descriptor.data() + offset);
    return AnsiToWide(std::string_view(text, strnlen(text, end - offset)));
}

std::wstring Trimmed(std::wstring text) {
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) text.pop_back();
    while (!text.empty() && text.front() == L' ') text.erase(text.begin());
    return text;
}

}  // namespace

CUsbDiskInventory::CUsbDiskInventory(Machine* machine)
    : machine_(machine),
      descriptor_(kDescriptorBytes),
      geometry_(sizeof(DISK_GEOMETRY)),
      deviceNumber_(sizeof(STORAGE_DEVICE_NUMBER)) {
    interfacePaths_.reserve(kMaxInterfaces);
}

std::wstring CUsbDiskInventory::NoLetter() { return RevealLiteralW(lit::UsbDiskNoLetter); }

void CUsbDiskInventory::Refresh() {
    disks_.clear();
    letters_.clear();
    interfacePaths_.clear();
    EnumerateDisks();
    EnumerateLetters();
}

void CUsbDiskInventory::EnumerateDisks() {
    disks_.clear();
    interfacePaths_.clear();
    if (!machine_) return;
    if (const auto list = machine_->OpenDiskInterfaces()) {
        std::wstring path;
        for (DWORD index = 0; interfacePaths_.size() < kMaxInterfaces; ++index) {
            if (!list->DevicePath(index, path)) break;
            interfacePaths_.push_back(path);
        }
    }
    for (const std::wstring& path : interfacePaths_) {
        const auto device = machine_->OpenDevice(path, GENERIC_READ, kShareAll);
        if (!device) continue;

        // Only disks on the USB bus are kept.
        std::fill(descriptor_.begin(), descriptor_.end(), 0);
        STORAGE_PROPERTY_QUERY query{};
        query.PropertyId = StorageDeviceProperty;
        query.QueryType = PropertyStandardQuery;
        DWORD returned = 0;
        if (!device->Control(IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), descriptor_.data(), kDescriptorBytes,
                             &returned) ||
            returned < offsetof(STORAGE_DEVICE_DESCRIPTOR, RawPropertiesLength) ||
            ReadAt<DWORD>(descriptor_, offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType)) != kUsbBus)
            continue;

        // A disk whose number cannot be read is left out: it must never carry another disk's number,
        // which would send the partitioning tools to the wrong disk.
        std::fill(deviceNumber_.begin(), deviceNumber_.end(), 0);
        DWORD numberBytes = 0;
        if (!device->Control(IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, deviceNumber_.data(),
                             static_cast<DWORD>(deviceNumber_.size()), &numberBytes) ||
            numberBytes < sizeof(STORAGE_DEVICE_NUMBER))
            continue;

        usb_disk_info disk;
        disk.devicePath = path;
        disk.deviceNumber = ReadAt<STORAGE_DEVICE_NUMBER>(deviceNumber_, 0).DeviceNumber;
        disk.removable = descriptor_[offsetof(STORAGE_DEVICE_DESCRIPTOR, RemovableMedia)];
        // "Vendor Product": the descriptor pads its texts with blanks; one blank between the two.
        const std::wstring vendor = Trimmed(DescriptorText(
            descriptor_, returned, ReadAt<DWORD>(descriptor_, offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset)),
            lit::UsbDiskNoVendor));
        const std::wstring product = Trimmed(DescriptorText(
            descriptor_, returned, ReadAt<DWORD>(descriptor_, offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset)),
            lit::UsbDiskNoProduct));
        disk.model = vendor.empty() || product.empty() ? vendor + product : vendor + L' ' + product;

        // The capacity from the geometry of the first medium (none for a card reader without a card).
        std::vector<BYTE> media(kMediaTypesBytes, 0);
        DWORD mediaBytes = 0;
        if (device->Control(IOCTL_STORAGE_GET_MEDIA_TYPES_EX, nullptr, 0, media.data(), kMediaTypesBytes, &mediaBytes) &&
            mediaBytes >= offsetof(GET_MEDIA_TYPES, MediaInfo) + sizeof(DISK_GEOMETRY)) {
            std::memcpy(geometry_.data(), media.data() + offsetof(GET_MEDIA_TYPES, MediaInfo), sizeof(DISK_GEOMETRY));
            const auto geometry = ReadAt<DISK_GEOMETRY>(geometry_, 0);
            disk.sizeBytes = static_cast<std::uint64_t>(geometry.TracksPerCylinder) * geometry.SectorsPerTrack *
                             geometry.BytesPerSector * static_cast<std::uint64_t>(geometry.Cylinders.QuadPart);
        }
        disks_.push_back(std::move(disk));
    }
    std::stable_sort(disks_.begin(), disks_.end(),
                     [](const usb_disk_info& a, const usb_disk_info& b) { return a.deviceNumber < b.deviceNumber; });
}

void CUsbDiskInventory::EnumerateLetters() {
    letters_.clear();
    if (!machine_) return;
    const DWORD needed = machine_->LogicalDriveStrings(0, nullptr);
    if (needed == 0) return;
    std::vector<wchar_t> roots(static_cast<std::size_t>(needed) + 1, L'\0');
    const DWORD length = machine_->LogicalDriveStrings(needed, roots.data());
    if (length == 0 || length > needed) return;
    const std::wstring prefix = RevealLiteralW(lit::UsbDiskVolumePrefix);
    for (std::size_t position = 0; position < length && roots[position] != L'\0';) {
        const std::wstring root(roots.data() + position);
        position += root.size() + 1;
        const UINT type = machine_->DriveType(root);
        if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED) continue;
        const std::wstring letter = !root.empty() && root.back() == L'\\' ? root.substr(0, root.size() - 1) : root;
        const auto volume = machine_->OpenDevice(prefix + letter, GENERIC_READ, kShareAll);
        if (!volume) continue;
        std::fill(deviceNumber_.begin(), deviceNumber_.end(), 0);
        DWORD returned = 0;
        if (!volume->Control(IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, deviceNumber_.data(),
                             static_cast<DWORD>(deviceNumber_.size()), &returned) ||
            returned < sizeof(STORAGE_DEVICE_NUMBER))
            continue;
        const auto number = ReadAt<STORAGE_DEVICE_NUMBER>(deviceNumber_, 0);
        letters_.push_back({letter, number.DeviceNumber, number.PartitionNumber,
                            std::to_wstring(number.DeviceNumber) + L':' + std::to_wstring(number.PartitionNumber)});
    }
}

long long CUsbDiskInventory::FindDeviceNumber(const std::wstring& path) const {
    for (const usb_disk_info& disk : disks_)
        if (disk.devicePath == path) return disk.deviceNumber;
    return -1;
}

void CUsbDiskInventory::LastLetterOfDisk(DWORD deviceNumber, int& count, std::wstring& letter) {
    EnumerateLetters();
    count = 0;
    letter = NoLetter();
    for (const usb_driver_letter_info& entry : letters_) {
        if (entry.deviceNumber != deviceNumber) continue;
        letter = entry.letter;
        ++count;
    }
}

bool CUsbDiskInventory::AppendLettersOfDisk(const std::wstring& path, std::wstring& text) const {
    const long long number = FindDeviceNumber(path);
    if (number < 0) return false;
    for (const usb_driver_letter_info& entry : letters_)
        if (entry.deviceNumber == static_cast<DWORD>(number)) text += entry.letter;
    return true;
}

bool CUsbDiskInventory::FindLetterByKey(const std::wstring& key, std::wstring& letter, bool refresh) {
    if (refresh) EnumerateLetters();
    letter = NoLetter();
    for (const usb_driver_letter_info& entry : letters_) {
        if (entry.partitionKey == key) {
            letter = entry.letter;
            return true;
        }
    }
    return false;
}

bool CUsbDiskInventory::FirstLetterOfDisk(DWORD deviceNumber, std::wstring& letter) const {
    letter = NoLetter();
    for (const usb_driver_letter_info& entry : letters_) {
        if (entry.deviceNumber == deviceNumber) {
            letter = entry.letter;
            break;
        }
    }
    return true;
}

std::wstring CUsbDiskInventory::FormatCapacity(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {lit::UsbDiskUnit0, lit::UsbDiskUnit1, lit::UsbDiskUnit2,
                                             lit::UsbDiskUnit3, lit::UsbDiskUnit4, lit::UsbDiskUnit5,
                                             lit::UsbDiskUnit6, lit::UsbDiskUnit7, lit::UsbDiskUnit8};
    double value = static_cast<double>(bytes);
    int divisions = 0;
    while (value > 999.0 && divisions + 1 < static_cast<int>(std::size(kUnits))) {
        value /= 1000.0;
        ++divisions;
    }
    const bool roundDown = divisions >= 4;
    const double rounded = roundDown ? std::floor(value) : std::ceil(value);
    wchar_t text[64] = {};
    _snwprintf(text, 63, RevealLiteralW(roundDown ? lit::UsbDiskCapacityDown : lit::UsbDiskCapacityUp), rounded,
               RevealLiteralW(kUnits[divisions]));
    return text;
}

std::wstring CUsbDiskInventory::ReadableLetters(const std::wstring& letters) {
    std::wstring readable;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        readable += letters[i];
        if (letters[i] == L':' && i + 1 < letters.size()) readable += L' ';
    }
    return readable;
}
