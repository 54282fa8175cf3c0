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
#include "machine/DiskQueries.h"
#include "machine/Machine.h"
#include "texts/usbdisks_texts.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;  // 7

// A descriptor text in the system's 8-bit code page; the placeholder when the descriptor has none.
std::wstring TextOr(const std::optional<std::string>& text, const char* placeholder) {
    return text ? AnsiToWide(*text) : std::wstring(RevealLiteralW(placeholder));
}

std::wstring Trimmed(std::wstring text) {
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) text.pop_back();
    while (!text.empty() && text.front() == L' ') text.erase(text.begin());
    return text;
}

}  // namespace

CUsbDiskInventory::CUsbDiskInventory(Machine* machine) : machine_(machine) { interfacePaths_.reserve(kMaxInterfaces); }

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
    interfacePaths_ = ReadDiskInterfacePaths(*machine_, kMaxInterfaces);
    for (const std::wstring& path : interfacePaths_) {
        const auto device = machine_->OpenDevice(path, GENERIC_READ, kShareAll);
        if (!device) continue;

        // Only disks on the USB bus are kept.
        DiskDescriptor descriptor;
        if (!ReadDiskDescriptor(*device, descriptor) || descriptor.busType != kUsbBus) continue;

        // A disk whose number cannot be read is left out: it must never carry another disk's number,
        // which would send the partitioning tools to the wrong disk.
        STORAGE_DEVICE_NUMBER number{};
        if (!ReadDeviceNumber(*device, number)) continue;

        usb_disk_info disk;
        disk.devicePath = path;
        disk.deviceNumber = number.DeviceNumber;
        disk.removable = descriptor.removable;
        // "Vendor Product": the descriptor pads its texts with blanks; one blank between the two.
        const std::wstring vendor = Trimmed(TextOr(descriptor.vendor, lit::UsbDiskNoVendor));
        const std::wstring product = Trimmed(TextOr(descriptor.product, lit::UsbDiskNoProduct));
        disk.model = vendor.empty() || product.empty() ? vendor + product : vendor + L' ' + product;
        // The capacity from the geometry of the first medium (none for a card reader without a card).
        ReadMediaSize(*device, disk.sizeBytes);
        disks_.push_back(std::move(disk));
    }
    std::stable_sort(disks_.begin(), disks_.end(),
                     [](const usb_disk_info& a, const usb_disk_info& b) { return a.deviceNumber < b.deviceNumber; });
}

void CUsbDiskInventory::EnumerateLetters() {
    letters_.clear();
    if (!machine_) return;
    for (const VolumeLetter& volume :
         ReadVolumeLetters(*machine_, RevealLiteralW(lit::UsbDiskVolumePrefix), GENERIC_READ, kShareAll))
        letters_.push_back({volume.letter, volume.disk, volume.partition,
                            std::to_wstring(volume.disk) + L':' + std::to_wstring(volume.partition)});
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
    const int units = static_cast<int>(std::size(kUnits));
    double value = static_cast<double>(bytes);
    int divisions = 0;
    // Up to GB the nearest whole unit: a 1 GiB stick (1.07 GB) is "1 GB", not "2 GB", and an 8 GB one
    // (8.004 GB) not "9 GB" (rounding up told of room the stick does not have). A value that would
    // round to 1000 is shown in the next unit.
    while (divisions < 3 && std::floor(value + 0.5) > 999.0) {
        value /= 1000.0;
        ++divisions;
    }
    // From TB on whole units rounded down, once there are 1000 GB.
    while (divisions >= 3 && value >= 1000.0 && divisions + 1 < units) {
        value /= 1000.0;
        ++divisions;
    }
    const bool roundDown = divisions >= 4;
    const double rounded = roundDown ? std::floor(value) : std::floor(value + 0.5);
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
