// Enumerating disks, drive letters and partitions through the machine seam. Every answer is bounded by
// the bytes the device actually returned: a driver's structures are not trusted further than that.
#include "inspect/DiskInventory.h"

#include <algorithm>
#include <cstring>

#include "foundation/ProtectedLiteral.h"
#include "framework/TextConvert.h"
#include "inspect/InspectText.h"
#include "machine/DiskQueries.h"
#include "machine/Machine.h"
#include "texts/inspect_texts.h"

namespace {

constexpr std::size_t kLayoutHeaderBytes = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
constexpr DWORD kVolumeNameChars = 261;
constexpr DWORD kBusTypeUsb = 7;
constexpr double kMiB = 1024.0 * 1024.0;

template <typename T>
T ReadAt(const std::vector<BYTE>& buffer, std::size_t offset) {
    T value{};
    if (offset + sizeof(T) <= buffer.size()) std::memcpy(&value, buffer.data() + offset, sizeof(T));
    return value;
}

std::wstring KeyText(DWORD disk, DWORD partition) { return FormatLiteralW(lit::InspectKeyPattern, disk, partition); }

std::wstring RootOf(const std::wstring& letter) { return letter + RevealLiteralW(lit::InspectRootSuffix); }

}  // namespace

std::wstring CDiskInventory::NoLetter() { return RevealLiteralW(lit::InspectNoLetter); }

CDiskInventory::CDiskInventory(Machine* machine)
    : machine_(machine),
      layout_(kLayoutBytes) {
    interfacePaths_.reserve(kMaxInterfaces);
}

void CDiskInventory::RefreshAll() {
    disks_.clear();
    letters_.clear();
    partitions_.clear();
    records_.clear();
    interfacePaths_.clear();
    EnumerateInterfaces();
    EnumerateLetters();
    EnumerateDisks();
    EnumeratePartitions();
}

void CDiskInventory::EnumerateInterfaces() {
    interfacePaths_.clear();
    if (!machine_) return;
    interfacePaths_ = ReadDiskInterfacePaths(*machine_, kMaxInterfaces);
}

void CDiskInventory::EnumerateLetters() {
    letters_.clear();
    if (!machine_) return;
    for (const VolumeLetter& volume : ReadVolumeLetters(*machine_, RevealLiteralW(lit::InspectDevicePrefix),
                                                        GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE))
        letters_.push_back({volume.letter, volume.disk, volume.partition, KeyText(volume.disk, volume.partition)});
}

void CDiskInventory::EnumerateDisks() {
    disks_.clear();
    if (!machine_) return;
    for (const std::wstring& path : interfacePaths_) {
        const auto device = machine_->OpenDevice(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (!device) continue;
        disk_info disk;
        disk.devicePath = path;

        // The storage device descriptor: bus, removable media, vendor and product.
        DiskDescriptor descriptor;
        if (ReadDiskDescriptor(*device, descriptor)) {
            disk.busType = descriptor.busType;
            disk.removable = descriptor.removable;
            const std::wstring vendor = descriptor.vendor ? AnsiToWide(*descriptor.vendor) : RevealLiteralW(lit::InspectNoVendor);
            const std::wstring product =
                descriptor.product ? AnsiToWide(*descriptor.product) : RevealLiteralW(lit::InspectNoProduct);
            disk.model = TrimText(vendor + product);
        }
        // The capacity from the geometry of the first medium.
        ReadMediaSize(*device, disk.sizeBytes);
        STORAGE_DEVICE_NUMBER number{};
        if (ReadDeviceNumber(*device, number)) disk.deviceNumber = number.DeviceNumber;
        disks_.push_back(std::move(disk));
    }
    std::stable_sort(disks_.begin(), disks_.end(),
                     [](const disk_info& a, const disk_info& b) { return a.deviceNumber < b.deviceNumber; });
}

void CDiskInventory::EnumeratePartitions() {
    partitions_.clear();
    records_.clear();
    if (!machine_) return;
    const std::wstring noLetter = NoLetter();
    for (disk_info& disk : disks_) {
        const auto device =
            machine_->OpenDevice(disk.devicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (!device) continue;
        std::fill(layout_.begin(), layout_.end(), 0);
        DWORD returned = 0;
        if (!device->Control(IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, layout_.data(), kLayoutBytes, &returned) ||
            returned < kLayoutHeaderBytes)
            continue;
        const DWORD style = ReadAt<DWORD>(layout_, offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionStyle));
        switch (style) {
            case PARTITION_STYLE_MBR: disk.styleText = RevealLiteralW(lit::InspectStyleMbr); break;
            case PARTITION_STYLE_GPT: disk.styleText = RevealLiteralW(lit::InspectStyleGpt); break;
            case PARTITION_STYLE_RAW: disk.styleText = RevealLiteralW(lit::InspectStyleRaw); break;
            default: disk.styleText.clear(); break;
        }
        if (style != PARTITION_STYLE_MBR && style != PARTITION_STYLE_GPT) continue;

        // Only the entries the device really returned are read.
        const std::size_t reported = ReadAt<DWORD>(layout_, offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionCount));
        const std::size_t available = (std::min<std::size_t>(returned, kLayoutBytes) - kLayoutHeaderBytes) /
                                      sizeof(PARTITION_INFORMATION_EX);
        const std::size_t count = std::min(reported, available);
        for (std::size_t i = 0; i < count; ++i) {
            const auto entry =
                ReadAt<PARTITION_INFORMATION_EX>(layout_, kLayoutHeaderBytes + i * sizeof(PARTITION_INFORMATION_EX));
            if (entry.PartitionNumber == 0) continue;  // an empty MBR slot or an extended container

            total_partition_info record;
            record.deviceNumber = disk.deviceNumber;
            record.devicePath = disk.devicePath;
            record.model = disk.model;
            record.busType = disk.busType;
            record.partitionStyle = style;
            record.partitionNumber = entry.PartitionNumber;
            record.partitionKey = KeyText(disk.deviceNumber, entry.PartitionNumber);
            record.startOffset = entry.StartingOffset.QuadPart;
            record.letter = FindLetterByKey(record.partitionKey);
            record.tempLetter = noLetter;
            record.fileSystem = RevealLiteralW(lit::InspectNoFileSystem);
            record.volumeLabel = RevealLiteralW(lit::InspectNoLabel);
            record.installedOs = RevealLiteralW(lit::InspectNoInstalledOs);
            record.freeMB = 0;
            record.sizeMB = static_cast<double>(entry.PartitionLength.QuadPart) / kMiB;
            // A partition that only has the letter this program attached keeps it marked as such.
            for (const auto& [letter, key] : attached_) {
                if (key == record.partitionKey && letter == record.letter) record.tempLetter = letter;
            }
            if (record.letter != noLetter) {
                QueryVolumeInfo(record.letter, record.volumeLabel, record.fileSystem);
                QueryFreeSpace(record.letter, record.freeMB);
                record.installedOs = DetectInstalledOs(record.letter);
            }
            if (style == PARTITION_STYLE_GPT) {
                record.typeName = GptTypeName(GuidText(entry.Gpt.PartitionType));
                record.activeOrId = GuidText(entry.Gpt.PartitionId);
                record.flagsText = FormatLiteralW(lit::InspectGptFlagsPattern,
                                                 static_cast<unsigned long>(entry.Gpt.Attributes >> 32),
                                                 static_cast<unsigned long>(entry.Gpt.Attributes & 0xFFFFFFFFu));
                record.nameText.assign(entry.Gpt.Name, wcsnlen(entry.Gpt.Name, std::size(entry.Gpt.Name)));
            } else {
                record.typeName = MbrTypeName(entry.Mbr.PartitionType);
                record.activeOrId = RevealLiteralW(entry.Mbr.BootIndicator ? lit::InspectActive : lit::InspectInactive);
                record.flagsText = FormatLiteralW(lit::InspectMbrFlagsPattern, static_cast<unsigned>(entry.Mbr.RecognizedPartition));
                record.nameText = FormatLiteralW(lit::InspectMbrNamePattern, static_cast<unsigned long>(entry.Mbr.HiddenSectors));
            }
            const std::wstring prefix = RevealLiteralW(lit::InspectHiddenPrefix);
            record.typePrefixFlag = record.typeName.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;

            partition_info partition{};
            partition.deviceNumber = disk.deviceNumber;
            partition.partitionStyle = style;
            partition.startOffset = entry.StartingOffset.QuadPart;
            partition.length = entry.PartitionLength.QuadPart;
            partition.partitionNumber = entry.PartitionNumber;
            std::memcpy(&partition.styleInfo, &entry.Mbr, sizeof(partition.styleInfo));
            partitions_.push_back(partition);
            records_.push_back(std::move(record));
        }
    }
}

std::wstring CDiskInventory::FindLetterByKey(const std::wstring& partitionKey) const {
    for (const driver_letter_info& entry : letters_)
        if (entry.partitionKey == partitionKey) return entry.letter;
    return NoLetter();
}

void CDiskInventory::QueryVolumeInfo(const std::wstring& letter, std::wstring& label, std::wstring& fileSystem) const {
    if (!machine_) return;
    wchar_t name[kVolumeNameChars] = {};
    wchar_t system[kVolumeNameChars] = {};
    if (!machine_->VolumeInformation(RootOf(letter), name, kVolumeNameChars, system, kVolumeNameChars)) return;
    name[kVolumeNameChars - 1] = L'\0';
    system[kVolumeNameChars - 1] = L'\0';
    label = name;
    fileSystem = system;
}

void CDiskInventory::QueryFreeSpace(const std::wstring& letter, double& freeMiB) const {
    if (!machine_) return;
    ULARGE_INTEGER available{};
    if (machine_->FreeSpace(RootOf(letter), &available)) freeMiB = static_cast<double>(available.QuadPart) / kMiB;
}
