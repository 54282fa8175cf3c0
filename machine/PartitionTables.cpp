#include "machine/PartitionTables.h"

#include <zlib.h>

#include <cstring>
#include <optional>
#include <set>

#include "framework/Handles.h"
#include "texts/machine_texts.h"

namespace {

constexpr std::size_t kMbrEntries = 446;
constexpr std::size_t kBootSignature = 510;
constexpr BYTE kProtectiveMbrType = 0xEE;
constexpr int kMaxBootRecords = 128;  // logical partitions; more than any real disk carries
constexpr std::uint64_t kGptSignature = 0x5452415020494645ull;  // "EFI PART"
constexpr std::uint64_t kMaxGptArrayBytes = 4u << 20;

std::uint16_t Le16(const BYTE* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24); }
std::uint64_t Le64(const BYTE* p) { return Le32(p) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32); }
GUID GuidAt(const BYTE* p) {
    GUID guid;
    std::memcpy(&guid, p, sizeof(guid));  // the on-disk form is the in-memory form of a little-endian machine
    return guid;
}
bool IsNullGuid(const GUID& guid) { return guid == GUID{}; }

// The classic set of partition types Windows mounts (its IsRecognizedPartition).
bool IsRecognizedType(BYTE type) {
    switch (type) {
        case 0x01: case 0x04: case 0x06: case 0x07: case 0x0B: case 0x0C: case 0x0E: return true;
        default: return false;
    }
}

class ImageFile {
public:
    explicit ImageFile(const std::wstring& path)
        : file_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
        LARGE_INTEGER size{};
        if (file_ && GetFileSizeEx(file_.Get(), &size)) size_ = static_cast<std::uint64_t>(size.QuadPart);
    }
    bool IsOpen() const { return file_.IsValid(); }
    std::uint64_t Size() const { return size_; }
    // Reads exactly `count` bytes at `offset`.
    bool Read(std::uint64_t offset, std::vector<BYTE>& bytes, std::size_t count) const {
        if (offset > size_ || count > size_ - offset) return false;
        bytes.assign(count, 0);
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(offset);
        where.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD read = 0;
        return count == 0 ||
               (ReadFile(file_.Get(), bytes.data(), static_cast<DWORD>(count), &read, &where) && read == count);
    }

private:
    UniqueHandle file_;
    std::uint64_t size_ = 0;
};

// Reads the four entries of a table sector; false with `problem` at the faulty byte.
bool ReadSlots(const std::vector<BYTE>& sector, std::uint64_t sectorOffset, MbrTable& table, ImageProblem& problem) {
    for (std::size_t i = 0; i < 4; ++i) {
        const BYTE* entry = sector.data() + kMbrEntries + 16 * i;
        if (entry[0] != 0x00 && entry[0] != 0x80) {
            problem = {sectorOffset + kMbrEntries + 16 * i, lit::MachineImageBootIndicator};
            return false;
        }
        MbrSlot& slot = table.slots[i];
        slot.active = entry[0] == 0x80;
        slot.type = entry[4];
        slot.startLba = Le32(entry + 8);
        slot.sectors = Le32(entry + 12);
    }
    return true;
}

bool HasBootSignature(const std::vector<BYTE>& sector) {
    return sector[kBootSignature] == 0x55 && sector[kBootSignature + 1] == 0xAA;
}

// Checks that a used slot lies inside the image; `firstLba` is where its start counts from.
bool SlotInsideImage(const MbrSlot& slot, std::uint64_t firstLba, std::uint64_t entryOffset, DWORD sectorBytes,
                     std::uint64_t imageBytes, ImageProblem& problem) {
    if (slot.type == 0) return true;
    if (slot.sectors == 0) {
        problem = {entryOffset + 12, lit::MachineImageEmptyPartition};
        return false;
    }
    const std::uint64_t end = (firstLba + slot.startLba + slot.sectors) * sectorBytes;
    if (end > imageBytes) {
        problem = {entryOffset + 8, lit::MachineImagePartitionOutside};
        return false;
    }
    return true;
}

bool ReadMbr(const ImageFile& image, const std::vector<BYTE>& sector0, SimulatedDisk& disk, ImageProblem& problem) {
    const DWORD ss = disk.sectorBytes;
    std::vector<MbrTable> tables(1);
    if (!ReadSlots(sector0, 0, tables[0], problem)) return false;
    int extendedSlot = -1;
    for (std::size_t i = 0; i < 4; ++i) {
        const MbrSlot& slot = tables[0].slots[i];
        if (!SlotInsideImage(slot, 0, kMbrEntries + 16 * i, ss, image.Size(), problem)) return false;
        if (!IsExtendedPartitionType(slot.type)) continue;
        if (extendedSlot >= 0) {
            problem = {kMbrEntries + 16 * i + 4, lit::MachineImageTwoExtended};
            return false;
        }
        extendedSlot = static_cast<int>(i);
    }

    // The chain of extended boot records, each naming one logical partition and the next record.
    if (extendedSlot >= 0) {
        const std::uint64_t extendedLba = tables[0].slots[extendedSlot].startLba;
        std::uint64_t recordLba = extendedLba;
        std::set<std::uint64_t> seen;
        std::vector<BYTE> sector;
        while (true) {
            const std::uint64_t recordOffset = recordLba * ss;
            if (!seen.insert(recordLba).second || static_cast<int>(seen.size()) > kMaxBootRecords) {
                problem = {recordOffset, lit::MachineImageChain};
                return false;
            }
            if (!image.Read(recordOffset, sector, ss)) {
                problem = {recordOffset, lit::MachineImagePartitionOutside};
                return false;
            }
            if (!HasBootSignature(sector)) {
                problem = {recordOffset + kBootSignature, lit::MachineImageEbrSignature};
                return false;
            }
            MbrTable table;
            table.tableLba = recordLba;
            table.extendedLba = extendedLba;
            if (!ReadSlots(sector, recordOffset, table, problem)) return false;
            std::optional<std::uint64_t> next;
            for (std::size_t i = 0; i < 4; ++i) {
                const MbrSlot& slot = table.slots[i];
                const bool link = IsExtendedPartitionType(slot.type);
                if (!SlotInsideImage(slot, link ? extendedLba : recordLba, recordOffset + kMbrEntries + 16 * i, ss,
                                     image.Size(), problem))
                    return false;
                if (link && !next) next = extendedLba + slot.startLba;
            }
            tables.push_back(table);
            if (!next) break;
            recordLba = *next;
        }
    }

    disk.style = DiskStyle::Mbr;
    disk.mbrSignature = Le32(sector0.data() + 0x1B8);
    disk.layout = BuildMbrLayout(tables, ss);
    return true;
}

bool ReadGpt(const ImageFile& image, SimulatedDisk& disk, ImageProblem& problem) {
    const DWORD ss = disk.sectorBytes;
    std::vector<BYTE> header;
    if (!image.Read(ss, header, ss) || Le64(header.data()) != kGptSignature) {
        problem = {ss, lit::MachineImageGptSignature};
        return false;
    }
    const std::uint32_t headerSize = Le32(header.data() + 12);
    if (headerSize < 92 || headerSize > ss) {
        problem = {ss + 12u, lit::MachineImageGptHeaderSize};
        return false;
    }
    std::vector<BYTE> zeroed(header.begin(), header.begin() + headerSize);
    std::memset(zeroed.data() + 16, 0, 4);
    if (crc32(0, zeroed.data(), headerSize) != Le32(header.data() + 16)) {
        problem = {ss + 16u, lit::MachineImageGptHeaderCrc};
        return false;
    }
    const std::uint64_t firstUsable = Le64(header.data() + 40);
    const std::uint64_t lastUsable = Le64(header.data() + 48);
    if (firstUsable > lastUsable || lastUsable >= image.Size() / ss) {
        problem = {ss + 40u, lit::MachineImageGptUsable};
        return false;
    }
    const std::uint64_t arrayLba = Le64(header.data() + 72);
    const std::uint32_t count = Le32(header.data() + 80);
    const std::uint32_t entrySize = Le32(header.data() + 84);
    if (entrySize < 128 || entrySize % 8 != 0 || entrySize > 4096) {
        problem = {ss + 84u, lit::MachineImageGptEntrySize};
        return false;
    }
    const std::uint64_t arrayBytes = static_cast<std::uint64_t>(count) * entrySize;
    if (arrayBytes > kMaxGptArrayBytes) {
        problem = {ss + 80u, lit::MachineImageGptEntryCount};
        return false;
    }
    std::vector<BYTE> entries;
    if (arrayLba > image.Size() / ss || !image.Read(arrayLba * ss, entries, static_cast<std::size_t>(arrayBytes))) {
        problem = {ss + 72u, lit::MachineImageGptEntriesOutside};
        return false;
    }
    if (crc32(0, entries.data(), static_cast<uInt>(entries.size())) != Le32(header.data() + 88)) {
        problem = {arrayLba * ss, lit::MachineImageGptEntriesCrc};
        return false;
    }

    disk.style = DiskStyle::Gpt;
    disk.gptDiskId = GuidAt(header.data() + 56);
    disk.usableStart = static_cast<std::int64_t>(firstUsable * ss);
    disk.usableLength = static_cast<std::int64_t>((lastUsable - firstUsable + 1) * ss);
    disk.maxPartitionCount = count;
    disk.layout.clear();
    DWORD number = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const BYTE* entry = entries.data() + static_cast<std::size_t>(i) * entrySize;
        const GUID type = GuidAt(entry);
        if (IsNullGuid(type)) continue;
        const std::uint64_t first = Le64(entry + 32);
        const std::uint64_t last = Le64(entry + 40);
        if (first < firstUsable || first > last || last > lastUsable) {
            problem = {arrayLba * ss + static_cast<std::uint64_t>(i) * entrySize + 32, lit::MachineImagePartitionOutside};
            return false;
        }
        SimulatedPartition partition;
        partition.startOffset = static_cast<std::int64_t>(first * ss);
        partition.length = static_cast<std::int64_t>((last - first + 1) * ss);
        partition.number = ++number;
        partition.typeGuid = type;
        partition.id = GuidAt(entry + 16);
        partition.attributes = Le64(entry + 48);
        for (std::size_t c = 0; c < 36; ++c) {
            const wchar_t character = static_cast<wchar_t>(Le16(entry + 56 + 2 * c));
            if (character == 0) break;
            partition.name.push_back(character);
        }
        disk.layout.push_back(partition);
    }
    return true;
}

}  // namespace

bool IsExtendedPartitionType(BYTE type) { return type == 0x05 || type == 0x0F || type == 0x85; }

std::vector<SimulatedPartition> BuildMbrLayout(const std::vector<MbrTable>& tables, DWORD sectorBytes) {
    std::vector<SimulatedPartition> layout;
    DWORD number = 0;
    for (const MbrTable& table : tables) {
        for (const MbrSlot& slot : table.slots) {
            SimulatedPartition entry;
            if (slot.type != 0) {
                const bool container = IsExtendedPartitionType(slot.type);
                const std::uint64_t base = container && table.tableLba != 0 ? table.extendedLba : table.tableLba;
                entry.startOffset = static_cast<std::int64_t>((base + slot.startLba) * sectorBytes);
                entry.length = static_cast<std::int64_t>(static_cast<std::uint64_t>(slot.sectors) * sectorBytes);
                entry.mbrType = slot.type;
                entry.active = slot.active;
                entry.hiddenSectors = slot.startLba;
                if (!container) {
                    entry.number = ++number;
                    entry.recognized = IsRecognizedType(slot.type);
                }
            }
            layout.push_back(entry);
        }
    }
    return layout;
}

bool ReadDiskImage(const std::wstring& path, SimulatedDisk& disk, std::uint64_t& imageBytes, ImageProblem& problem) {
    const ImageFile image(path);
    if (!image.IsOpen()) {
        problem = {0, lit::MachineImageUnreadable};
        return false;
    }
    imageBytes = image.Size();
    const DWORD ss = disk.sectorBytes;
    std::vector<BYTE> sector0;
    if (!image.Read(0, sector0, ss)) {
        problem = {0, lit::MachineImageTooSmall};
        return false;
    }
    if (!HasBootSignature(sector0)) {
        disk.style = DiskStyle::Raw;
        disk.layout.clear();
        return true;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        if (sector0[kMbrEntries + 16 * i + 4] == kProtectiveMbrType) return ReadGpt(image, disk, problem);
    }
    return ReadMbr(image, sector0, disk, problem);
}

std::wstring ImageFileSystemAt(const std::wstring& path, std::uint64_t offset) {
    const ImageFile image(path);
    std::vector<BYTE> sector;
    if (!image.IsOpen() || !image.Read(offset, sector, 512) || !HasBootSignature(sector)) return {};
    if (std::memcmp(sector.data() + 3, "NTFS    ", 8) == 0) return L"NTFS";
    if (std::memcmp(sector.data() + 82, "FAT32   ", 8) == 0) return L"FAT32";
    return {};
}

bool RereadDiskImage(SimulatedDisk& disk) {
    SimulatedDisk fresh;
    fresh.sectorBytes = disk.sectorBytes;
    std::uint64_t bytes = 0;
    ImageProblem problem;
    if (disk.imagePath.empty() || !ReadDiskImage(disk.imagePath, fresh, bytes, problem)) return false;
    disk.style = fresh.style;
    disk.mbrSignature = fresh.mbrSignature;
    disk.gptDiskId = fresh.gptDiskId;
    disk.usableStart = fresh.usableStart;
    disk.usableLength = fresh.usableLength;
    disk.maxPartitionCount = fresh.maxPartitionCount;
    disk.layout = std::move(fresh.layout);
    return true;
}
