#pragma once
// A whole disk as the partitioning and boot-record tools see it: bytes at offsets, and the MBR's
// partition table. A USB disk of the computer is written through the disk IOCTLs; a raw image file
// (the sandbox's stick) directly.
#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// One of the four entries of the MBR partition table.
struct MbrEntry {
    BYTE type = 0;  // 0: empty
    bool active = false;
    std::uint32_t startLba = 0;
    std::uint32_t sectors = 0;
};

struct MbrLayout {
    DWORD signature = 0;
    std::array<MbrEntry, 4> entries{};
};

constexpr BYTE kMbrTypeFat32Lba = 0x0C;
constexpr BYTE kMbrTypeNtfs = 0x07;

class RawDisk {
public:
    virtual ~RawDisk() = default;
    virtual std::uint64_t SizeBytes() const = 0;
    virtual DWORD SectorBytes() const { return 512; }
    // False (with the last error set) when the bytes could not be read or written.
    virtual bool Read(std::uint64_t offset, void* data, std::size_t size) = 0;
    virtual bool Write(std::uint64_t offset, const void* data, std::size_t size) = 0;
    // Replaces the partition table (and the disk signature). The boot code in front of the table is
    // kept.
    virtual bool WriteLayout(const MbrLayout& layout) = 0;
};

// The partition table in the MBR sector (a sector without the boot signature has no partitions).
bool ReadMbrLayout(RawDisk& disk, MbrLayout& layout);
// The 512-byte MBR sector `sector` with the table of `layout` and the boot signature put in.
void PutMbrLayout(const MbrLayout& layout, BYTE* sector);

// A raw disk image file with logical sectors of `sectorBytes` (512 or 4096); null when it cannot be
// opened for reading and writing.
std::unique_ptr<RawDisk> OpenImageDisk(const std::wstring& path, DWORD sectorBytes = 512);
// The computer's disk `number` (\\.\PhysicalDriveN), opened for reading and writing; null when it
// does not open (the last error tells why).
std::unique_ptr<RawDisk> OpenPhysicalDisk(DWORD number);
