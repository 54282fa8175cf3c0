/*
 * Presents both a raw image file and a physical disk device as a RawDisk, and encodes the MBR
 * sector that both of them share. Each class checks or aligns a byte range, then hands it to
 * ReadAt or WriteAt, which seek once and loop until every byte is moved. ReadMbrLayout decodes
 * sector 0 into an MbrLayout and PutMbrLayout encodes one back. ImageDisk's WriteLayout uses them
 * to rewrite sector 0 in place, while PhysicalDisk hands the table to the disk driver through
 * IOCTLs. The two Open functions build the disks and return them as a RawDisk owned by the caller.
 */
#include "usbprep/RawDisk.h"

#include <cstring>
#include <vector>

#include "foundation/ProtectedLiteral.h"
#include "framework/Handles.h"
#include "texts/usbprep_texts.h"

namespace {

// The four 16-byte entries fill bytes 446 to 509, right after the 4-byte signature at 440 and two
// spare bytes, and bytes 510 and 511 hold 0x55 0xAA.
constexpr std::size_t kTableOffset = 446;
constexpr std::size_t kSignatureOffset = 440;

// Little-endian. The top byte is widened to 32 bits before the shift by 24, so it never lands in
// an int's sign bit; bytes 01 02 03 80 give 0x80030201.
std::uint32_t Le32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
void PutLe32(BYTE* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(value >> (8 * i));
}

// The offset is absolute from the start, so each ReadAt and WriteAt seeks first and does not
// depend on where an earlier call left the pointer.
bool Seek(HANDLE file, std::uint64_t offset) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != FALSE;
}

bool ReadAt(HANDLE file, std::uint64_t offset, void* data, std::size_t size) {
    if (!Seek(file, offset)) return false;
    BYTE* at = static_cast<BYTE*>(data);
    // ReadFile takes a DWORD count, so transfers go in chunks of at most 1 << 24 bytes (16 MiB). A
    // short read just loops on what is left.
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(size > (1u << 24) ? (1u << 24) : size);
        DWORD done = 0;
        if (!ReadFile(file, at, chunk, &done, nullptr)) return false;
        // A successful read of zero bytes means the end of the file. It is reported as
        // ERROR_HANDLE_EOF rather than looping forever.
        if (done == 0) {
            SetLastError(ERROR_HANDLE_EOF);
            return false;
        }
        at += done;
        size -= done;
    }
    return true;
}

bool WriteAt(HANDLE file, std::uint64_t offset, const void* data, std::size_t size) {
    if (!Seek(file, offset)) return false;
    const BYTE* at = static_cast<const BYTE*>(data);
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(size > (1u << 24) ? (1u << 24) : size);
        DWORD done = 0;
        // A write that moves zero bytes counts as a failure, so the loop cannot spin.
        if (!WriteFile(file, at, chunk, &done, nullptr) || done == 0) return false;
        at += done;
        size -= done;
    }
    return true;
}

// The size is taken once when the image is opened. Read and Write reject any range that goes past
// it.
class ImageDisk : public RawDisk {
public:
    ImageDisk(UniqueHandle file, std::uint64_t size, DWORD sectorBytes)
        : file_(std::move(file)), size_(size), sectorBytes_(sectorBytes) {}
    std::uint64_t SizeBytes() const override { return size_; }
    DWORD SectorBytes() const override { return sectorBytes_; }
    bool Read(std::uint64_t offset, void* data, std::size_t size) override {
        // The test is written as size > size_ - offset only after offset <= size_ is known, so
        // offset + size can never overflow. With size_ 1000, offset 900 and size 200, 200 > 100
        // fails.
        if (offset > size_ || size > size_ - offset) {
            SetLastError(ERROR_SECTOR_NOT_FOUND);
            return false;
        }
        return ReadAt(file_.Get(), offset, data, size);
    }
    bool Write(std::uint64_t offset, const void* data, std::size_t size) override {
        // An image never grows: the stick has the size it has.
        if (offset > size_ || size > size_ - offset) {
            SetLastError(ERROR_SECTOR_NOT_FOUND);
            return false;
        }
        return WriteAt(file_.Get(), offset, data, size);
    }
    // Reads sector 0, puts the table in with PutMbrLayout and writes the sector back, so bytes 0
    // to 439 stay as they were. The flush makes the table reach the file before true is returned.
    bool WriteLayout(const MbrLayout& layout) override {
        BYTE sector[512];
        if (!Read(0, sector, sizeof sector)) return false;
        PutMbrLayout(layout, sector);
        return Write(0, sector, sizeof sector) && FlushFileBuffers(file_.Get());
    }

private:
    UniqueHandle file_;
    std::uint64_t size_;
    DWORD sectorBytes_;
};

// A disk of the computer. Reads and writes go to the device in whole sectors; the table goes through
// IOCTL_DISK_CREATE_DISK, IOCTL_DISK_SET_DRIVE_LAYOUT_EX and IOCTL_DISK_UPDATE_PROPERTIES so that
// Windows learns the new partitions at once.
class PhysicalDisk : public RawDisk {
public:
    PhysicalDisk(UniqueHandle device, std::uint64_t size, DWORD sectorBytes)
        : device_(std::move(device)), size_(size), sectorBytes_(sectorBytes) {}
    std::uint64_t SizeBytes() const override { return size_; }
    DWORD SectorBytes() const override { return sectorBytes_; }
    bool Read(std::uint64_t offset, void* data, std::size_t size) override {
        // The range is widened to whole sectors and read into a scratch buffer, then only the
        // asked-for bytes are copied out. With 512-byte sectors, offset 700 and size 100, it reads
        // 512 to 1024 and copies from buffer index 188.
        const std::uint64_t first = offset / sectorBytes_ * sectorBytes_;
        const std::uint64_t end = (offset + size + sectorBytes_ - 1) / sectorBytes_ * sectorBytes_;
        std::vector<BYTE> buffer(static_cast<std::size_t>(end - first));
        if (!ReadAt(device_.Get(), first, buffer.data(), buffer.size())) return false;
        std::memcpy(data, buffer.data() + (offset - first), size);
        return true;
    }
    bool Write(std::uint64_t offset, const void* data, std::size_t size) override {
        const std::uint64_t first = offset / sectorBytes_ * sectorBytes_;
        const std::uint64_t end = (offset + size + sectorBytes_ - 1) / sectorBytes_ * sectorBytes_;
        std::vector<BYTE> buffer(static_cast<std::size_t>(end - first));
        // Only a range with a partial sector at either end needs the old sectors read first. With
        // offset 1024 and size 512, first is 1024 and end is 1536, so there is no read.
        if ((first != offset || end != offset + size) && !ReadAt(device_.Get(), first, buffer.data(), buffer.size()))
            return false;
        std::memcpy(buffer.data() + (offset - first), data, size);
        return WriteAt(device_.Get(), first, buffer.data(), buffer.size());
    }
    // IOCTL_DISK_CREATE_DISK first makes the disk a fresh MBR disk with the signature. The four
    // entries then go in through IOCTL_DISK_SET_DRIVE_LAYOUT_EX.
    bool WriteLayout(const MbrLayout& layout) override {
        DWORD returned = 0;
        CREATE_DISK create{};
        create.PartitionStyle = PARTITION_STYLE_MBR;
        create.Mbr.Signature = layout.signature;
        if (!DeviceIoControl(device_.Get(), IOCTL_DISK_CREATE_DISK, &create, sizeof create, nullptr, 0, &returned,
                             nullptr))
            return false;
        // DRIVE_LAYOUT_INFORMATION_EX already holds one PARTITION_INFORMATION_EX, so three more
        // give room for four. The vector starts zeroed.
        const std::size_t bytes = sizeof(DRIVE_LAYOUT_INFORMATION_EX) + 3 * sizeof(PARTITION_INFORMATION_EX);
        std::vector<BYTE> buffer(bytes);
        auto* drive = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
        drive->PartitionStyle = PARTITION_STYLE_MBR;
        drive->PartitionCount = 4;
        drive->Mbr.Signature = layout.signature;
        for (DWORD i = 0; i < 4; ++i) {
            const MbrEntry& entry = layout.entries[i];
            PARTITION_INFORMATION_EX& info = drive->PartitionEntry[i];
            info.PartitionStyle = PARTITION_STYLE_MBR;
            info.RewritePartition = TRUE;
            // Empty slots still go in, with RewritePartition set and zero offset, length and type.
            if (entry.type == 0) continue;
            info.StartingOffset.QuadPart = static_cast<LONGLONG>(entry.startLba) * sectorBytes_;
            info.PartitionLength.QuadPart = static_cast<LONGLONG>(entry.sectors) * sectorBytes_;
            info.PartitionNumber = i + 1;
            info.Mbr.PartitionType = entry.type;
            info.Mbr.BootIndicator = entry.active;
            info.Mbr.RecognizedPartition = TRUE;
            info.Mbr.HiddenSectors = entry.startLba;
        }
        if (!DeviceIoControl(device_.Get(), IOCTL_DISK_SET_DRIVE_LAYOUT_EX, buffer.data(), static_cast<DWORD>(bytes),
                             nullptr, 0, &returned, nullptr))
            return false;
        // The result is not checked: the layout is already set, and this call only asks the system
        // to re-read the disk's properties.
        DeviceIoControl(device_.Get(), IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned, nullptr);
        return true;
    }

private:
    UniqueHandle device_;
    std::uint64_t size_;
    DWORD sectorBytes_;
};

}  // namespace

// Returns false only when sector 0 cannot be read. The layout is reset first, so a sector without
// 0x55 0xAA gives signature 0 and four empty entries, and the function still returns true.
bool ReadMbrLayout(RawDisk& disk, MbrLayout& layout) {
    BYTE sector[512];
    if (!disk.Read(0, sector, sizeof sector)) return false;
    layout = MbrLayout{};
    if (sector[510] != 0x55 || sector[511] != 0xAA) return true;
    layout.signature = Le32(sector + kSignatureOffset);
    for (std::size_t i = 0; i < 4; ++i) {
        const BYTE* slot = sector + kTableOffset + 16 * i;
        MbrEntry& entry = layout.entries[i];
        entry.active = slot[0] == 0x80;
        entry.type = slot[4];
        entry.startLba = Le32(slot + 8);
        entry.sectors = Le32(slot + 12);
        // An entry with type 0 or zero sectors is cleared entirely, so elsewhere type != 0 alone
        // means a slot is used.
        if (entry.type == 0 || entry.sectors == 0) entry = MbrEntry{};
    }
    return true;
}

// Writes only the signature, bytes 444 and 445, the four entries and the boot signature. The boot
// code in bytes 0 to 439 is left as it is, and an empty entry becomes 16 zero bytes.
void PutMbrLayout(const MbrLayout& layout, BYTE* sector) {
    PutLe32(sector + kSignatureOffset, layout.signature);
    sector[444] = sector[445] = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        BYTE* slot = sector + kTableOffset + 16 * i;
        std::memset(slot, 0, 16);
        const MbrEntry& entry = layout.entries[i];
        if (entry.type == 0) continue;
        slot[0] = entry.active ? 0x80 : 0x00;
        // CHS fields hold the "use LBA" values (1023/254/63) that every current loader expects.
        slot[1] = 0xFE;
        slot[2] = 0xFF;
        slot[3] = 0xFF;
        slot[4] = entry.type;
        slot[5] = 0xFE;
        slot[6] = 0xFF;
        slot[7] = 0xFF;
        PutLe32(slot + 8, entry.startLba);
        PutLe32(slot + 12, entry.sectors);
    }
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

std::unique_ptr<RawDisk> OpenImageDisk(const std::wstring& path, DWORD sectorBytes) {
    // Any other sector size fails with ERROR_INVALID_PARAMETER before the file is opened.
    if (sectorBytes != 512 && sectorBytes != 4096) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // FILE_SHARE_READ only: no other handle may write the image while it is open.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return nullptr;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size)) return nullptr;
    return std::make_unique<ImageDisk>(std::move(file), static_cast<std::uint64_t>(size.QuadPart), sectorBytes);
}

std::unique_ptr<RawDisk> OpenPhysicalDisk(DWORD number) {
    wchar_t path[64];
    // The count is one short of the buffer, and the last character is set by hand, because
    // _snwprintf leaves no terminator when it truncates.
    _snwprintf(path, 63, RevealLiteralW(lit::PartPhysicalDrivePattern), static_cast<unsigned long>(number));
    path[63] = L'\0';
    UniqueHandle device(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH, nullptr));
    if (!device) return nullptr;
    DISK_GEOMETRY_EX geometry{};
    DWORD returned = 0;
    if (!DeviceIoControl(device.Get(), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry, sizeof geometry,
                         &returned, nullptr))
        return nullptr;
    // A reported sector size of 0 falls back to 512, so the sector arithmetic in Read and Write
    // never divides by zero.
    const DWORD sectorBytes = geometry.Geometry.BytesPerSector ? geometry.Geometry.BytesPerSector : 512;
    return std::make_unique<PhysicalDisk>(std::move(device), static_cast<std::uint64_t>(geometry.DiskSize.QuadPart),
                                          sectorBytes);
}
