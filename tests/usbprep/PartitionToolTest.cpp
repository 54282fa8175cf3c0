// The partitioning and boot-record tools' argument texts and what they do to a disk held in memory;
// the disk check against simulated machines.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "machine/SimulatedMachine.h"
#include "tests/foundation/TempFolder.h"
#include "usbprep/DiskGuard.h"
#include "usbprep/Fat32Formatter.h"
#include "usbprep/PartitionCommand.h"
#include "usbprep/PartitionTool.h"

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

// A disk held in memory in 64 KiB pages, only those written (a 2 GiB stick costs what is written).
class MemoryDisk : public RawDisk {
public:
    explicit MemoryDisk(std::uint64_t bytes) : size_(bytes) {}
    std::uint64_t SizeBytes() const override { return size_; }
    bool Read(std::uint64_t offset, void* data, std::size_t size) override {
        if (offset + size > size_) return false;
        BYTE* out = static_cast<BYTE*>(data);
        for (std::size_t i = 0; i < size; ++i) out[i] = At(offset + i);
        return true;
    }
    bool Write(std::uint64_t offset, const void* data, std::size_t size) override {
        if (failWrites || offset + size > size_) return false;
        const BYTE* in = static_cast<const BYTE*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            std::vector<BYTE>& page = pages_[(offset + i) / kPage];
            if (page.empty()) page.resize(kPage);
            page[(offset + i) % kPage] = in[i];
        }
        return true;
    }
    bool WriteLayout(const MbrLayout& layout) override {
        ++layoutWrites;
        BYTE sector[512];
        Read(0, sector, 512);
        PutMbrLayout(layout, sector);
        const bool failing = failWrites;
        failWrites = false;
        Write(0, sector, 512);
        failWrites = failing;
        return true;
    }
    BYTE At(std::uint64_t offset) const {
        const auto page = pages_.find(offset / kPage);
        return page == pages_.end() ? 0 : page->second[offset % kPage];
    }
    std::string Text(std::uint64_t offset, std::size_t size) const {
        std::string text;
        for (std::size_t i = 0; i < size; ++i) text += static_cast<char>(At(offset + i));
        return text;
    }
    int layoutWrites = 0;
    bool failWrites = false;

private:
    static constexpr std::uint64_t kPage = 1u << 16;
    std::uint64_t size_;
    std::map<std::uint64_t, std::vector<BYTE>> pages_;
};

// A fake-capacity stick: it claims `claimed` bytes but keeps only `real`; writes beyond wrap around
// (the address's high bits dropped) or are dropped (reads give zeros).
class FakeCapacityDisk : public MemoryDisk {
public:
    FakeCapacityDisk(std::uint64_t claimed, std::uint64_t real, bool wraps)
        : MemoryDisk(claimed), real_(real), wraps_(wraps) {}
    bool Read(std::uint64_t offset, void* data, std::size_t size) override {
        if (!wraps_ && offset >= real_) {
            std::memset(data, 0, size);
            return true;
        }
        return MemoryDisk::Read(offset % real_, data, size);
    }
    bool Write(std::uint64_t offset, const void* data, std::size_t size) override {
        if (!wraps_ && offset >= real_) return true;
        return MemoryDisk::Write(offset % real_, data, size);
    }

private:
    std::uint64_t real_;
    bool wraps_;
};

class RecordingNtfs : public NtfsFormatter {
public:
    bool Format(DWORD disk, DWORD partition, const std::wstring& label, bool) override {
        calls.push_back(std::to_wstring(disk) + L"/" + std::to_wstring(partition) + L"/" + label);
        return true;
    }
    std::vector<std::wstring> calls;
};

int RunText(MemoryDisk& disk, const std::wstring& text, RecordingNtfs& ntfs) {
    PartitionCommand command;
    if (!ParsePartitionCommand(text, command)) return 2;
    std::wstring error;
    return RunPartitionCommand(command, command.disk - 1, disk, ntfs, error);
}

TEST(PartitionCommand, UnderstandsTheMakersTextsAndNothingLoose) {
    PartitionCommand c;
    ASSERT_TRUE(ParsePartitionCommand(L"2 /del /all /y", c));
    EXPECT_EQ(c.disk, 2u);
    EXPECT_EQ(c.action, PartitionAction::DeleteAll);

    ASSERT_TRUE(ParsePartitionCommand(L"2 /cre /pri /sz:920 /for /align:1MB /q /v:EFI /END /y", c));
    EXPECT_EQ(c.action, PartitionAction::CreatePrimary);
    EXPECT_EQ(c.sizeMiB, 920u);
    EXPECT_EQ(c.fileSystem, PartitionFileSystem::Fat32);
    EXPECT_EQ(c.alignMiB, 1u);
    EXPECT_TRUE(c.quick);
    EXPECT_EQ(c.label, L"EFI");
    EXPECT_TRUE(c.endMarker);

    // Two spaces after the number, as the data partition's text has them.
    ASSERT_TRUE(ParsePartitionCommand(L"2  /cre /pri /for /NTFS /align:1MB /q /v:DATA /y", c));
    EXPECT_EQ(c.sizeMiB, 0u);
    EXPECT_EQ(c.fileSystem, PartitionFileSystem::Ntfs);
    EXPECT_EQ(c.label, L"DATA");

    ASSERT_TRUE(ParsePartitionCommand(L"3 /act /p:1", c));
    EXPECT_EQ(c.action, PartitionAction::Activate);
    EXPECT_EQ(c.partition, 1u);

    const wchar_t* refused[] = {
        L"", L"2", L"0 /del /all /y", L"-1 /del /all /y", L"2 /del /all", L"2 /del /y", L"2 /del /all /y /y",
        L"2 /cre /sz:100 /y", L"2 /cre /pri /sz:0 /y", L"2 /cre /pri /sz:abc /y", L"2 /cre /pri /NTFS /y",
        L"2 /cre /pri /for /align:1 /y", L"2 /cre /pri /v:WAY_TOO_LONG_LABEL /y", L"2 /cre /pri /v:A\\B /y",
        L"2 /act", L"2 /act /p:5", L"2 /act /p:1 /all", L"2 /format C:", L"x /del /all /y",
        L"2 /del /all /y & format c:",
    };
    for (const wchar_t* text : refused) EXPECT_FALSE(ParsePartitionCommand(text, c)) << text;
}

TEST(PartitionCommand, BootRecordTexts) {
    BootRecordCommand c;
    ASSERT_TRUE(ParseBootRecordCommand(L"/device=1 /partitions /firstpart=0 /quiet", c));
    EXPECT_EQ(c.disk, 1u);
    EXPECT_EQ(c.action, BootRecordAction::OrderPartitions);
    ASSERT_TRUE(ParseBootRecordCommand(L"/device=1 /mbr /install  /type=GRUB4DOS /boot_file=waldr /quiet", c));
    EXPECT_EQ(c.action, BootRecordAction::InstallMbr);
    EXPECT_EQ(c.bootFile, L"waldr");
    ASSERT_TRUE(ParseBootRecordCommand(L"/device=0 /dismount /quiet", c));
    EXPECT_EQ(c.action, BootRecordAction::Dismount);
    const wchar_t* refused[] = {L"/device=1", L"/device=x /mbr", L"/device=1 /mbr /partitions /firstpart=0",
                                L"/device=1 /mbr /install /type=NT60 /boot_file=waldr", L"/device=1 /partitions",
                                L"/device=1 /mbr /install /type=GRUB4DOS"};
    for (const wchar_t* text : refused) EXPECT_FALSE(ParseBootRecordCommand(text, c)) << text;
}

TEST(PartitionTool, MakesTheTwoPartitionLayoutOfTheMaker) {
    MemoryDisk disk(2048 * kMiB);
    RecordingNtfs ntfs;
    ASSERT_EQ(RunText(disk, L"2 /del /all /y", ntfs), 0);
    ASSERT_EQ(RunText(disk, L"2 /cre /pri /sz:920 /for /align:1MB /q /v:EFI /END /y", ntfs), 0);
    ASSERT_EQ(RunText(disk, L"2 /act /p:1", ntfs), 0);
    ASSERT_EQ(RunText(disk, L"2  /cre /pri /for /NTFS /align:1MB /q /v:DATA /y", ntfs), 0);

    MbrLayout layout;
    ASSERT_TRUE(ReadMbrLayout(disk, layout));
    EXPECT_NE(layout.signature, 0u);
    EXPECT_EQ(layout.entries[0].type, 0x0C);
    EXPECT_TRUE(layout.entries[0].active);
    EXPECT_EQ(layout.entries[0].startLba, 2048u);
    EXPECT_EQ(layout.entries[0].sectors, 920u * 2048);
    EXPECT_EQ(layout.entries[1].type, 0x07);
    EXPECT_FALSE(layout.entries[1].active);
    EXPECT_EQ(layout.entries[1].startLba, 2048u + 920 * 2048);
    EXPECT_EQ(std::uint64_t(layout.entries[1].startLba) + layout.entries[1].sectors, 2048 * kMiB / 512);
    EXPECT_EQ(layout.entries[2].type, 0);
    ASSERT_EQ(ntfs.calls.size(), 1u);
    EXPECT_EQ(ntfs.calls[0], L"1/2/DATA");

    // FAT32 boot sector of the first partition: the label and the file-system name at their places.
    const std::uint64_t boot = 2048 * 512;
    EXPECT_EQ(disk.At(boot + 510), 0x55);
    EXPECT_EQ(disk.At(boot + 511), 0xAA);
    EXPECT_EQ(disk.Text(boot + 71, 11), "EFI        ");
    EXPECT_EQ(disk.Text(boot + 82, 8), "FAT32   ");

    // Deleting again leaves an empty table.
    ASSERT_EQ(RunText(disk, L"2 /del /all /y", ntfs), 0);
    ASSERT_TRUE(ReadMbrLayout(disk, layout));
    for (const MbrEntry& entry : layout.entries) EXPECT_EQ(entry.type, 0);
}

TEST(PartitionTool, RefusesWhatDoesNotFit) {
    RecordingNtfs ntfs;
    MemoryDisk small(24 * kMiB);
    EXPECT_EQ(RunText(small, L"1 /cre /pri /sz:100 /for /y", ntfs), 1);  // larger than the disk
    EXPECT_EQ(RunText(small, L"1 /cre /pri /for /v:EFI /y", ntfs), 1);    // too small for FAT32 clusters
    EXPECT_EQ(small.layoutWrites, 0);
    EXPECT_EQ(RunText(small, L"1 /act /p:1", ntfs), 1);                   // no partition 1

    MemoryDisk full(64 * kMiB);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(RunText(full, L"1 /cre /pri /sz:8 /y", ntfs), 0);
    EXPECT_EQ(RunText(full, L"1 /cre /pri /sz:8 /y", ntfs), 1);  // the table is full

    MemoryDisk broken(512 * kMiB);
    broken.failWrites = true;
    EXPECT_EQ(RunText(broken, L"1 /cre /pri /sz:200 /for /y", ntfs), 1);
    EXPECT_EQ(broken.layoutWrites, 0);  // no table names a partition whose file system was not written
}

TEST(PartitionTool, DeleteRefusesAStickThatHasLessRoomThanItClaims) {
    RecordingNtfs ntfs;
    struct Case {
        std::uint64_t claimedGiB, realGiB;
        bool wraps;
    };
    const Case cases[] = {{32, 4, true}, {32, 3, true}, {16, 8, false}, {2, 1, true}};
    for (const Case& c : cases) {
        FakeCapacityDisk fake(c.claimedGiB * 1024 * kMiB, c.realGiB * 1024 * kMiB, c.wraps);
        EXPECT_EQ(RunText(fake, L"2 /del /all /y", ntfs), 1) << c.claimedGiB << "/" << c.realGiB;
        EXPECT_EQ(fake.layoutWrites, 0);
    }
    MemoryDisk genuine(32 * 1024 * kMiB);
    EXPECT_EQ(RunText(genuine, L"2 /del /all /y", ntfs), 0);
}

TEST(PartitionTool, BootRecordPutsTheLoaderInFrontOfTheFirstPartition) {
    MemoryDisk disk(256 * kMiB);
    RecordingNtfs ntfs;
    ASSERT_EQ(RunText(disk, L"2 /cre /pri /sz:100 /y", ntfs), 0);
    ASSERT_EQ(RunText(disk, L"2 /cre /pri /y", ntfs), 0);
    ASSERT_EQ(RunText(disk, L"2 /act /p:1", ntfs), 0);
    MbrLayout before;
    ASSERT_TRUE(ReadMbrLayout(disk, before));

    BootLoaderImages loader;
    loader.bootImage.assign(512, '\xB8');
    loader.coreImage.assign(3 * 512 + 100, '\xC0');  // four sectors once padded
    auto run = [&](const std::wstring& text) {
        BootRecordCommand command;
        if (!ParseBootRecordCommand(text, command)) return 2;
        std::wstring error;
        return RunBootRecordCommand(command, disk, loader, error);
    };
    ASSERT_EQ(run(L"/device=1 /mbr /install /type=GRUB4DOS /boot_file=waldr /quiet"), 0);
    MbrLayout after;
    ASSERT_TRUE(ReadMbrLayout(disk, after));
    EXPECT_EQ(after.signature, before.signature);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(after.entries[i].startLba, before.entries[i].startLba);
        EXPECT_EQ(after.entries[i].active, before.entries[i].active);
    }
    EXPECT_EQ(disk.At(0), 0xB8);
    EXPECT_EQ(disk.At(0x5C), 1);      // core.img's sector
    EXPECT_EQ(disk.At(0x66), 0x90);   // drive check off
    EXPECT_EQ(disk.At(439), 0xB8);
    EXPECT_EQ(disk.At(512), 0xC0);
    // diskboot's list: the rest of core.img from sector 2, three sectors.
    EXPECT_EQ(disk.At(1024 - 12), 2);
    EXPECT_EQ(disk.At(1024 - 4), 3);
    EXPECT_EQ(disk.At(512 + 3 * 512 + 99), 0xC0);
    EXPECT_EQ(disk.At(512 + 3 * 512 + 100), 0);

    // Another configuration name, or a core.img larger than the gap: refused, nothing written.
    loader.bootImage.assign(512, '\xB9');
    EXPECT_EQ(run(L"/device=1 /mbr /install /type=GRUB4DOS /boot_file=grldr"), 1);
    loader.coreImage.assign(1u << 20, '\xC1');
    EXPECT_EQ(run(L"/device=1 /mbr /install /type=GRUB4DOS /boot_file=waldr"), 1);
    EXPECT_EQ(disk.At(0), 0xB8);
    EXPECT_EQ(disk.At(512), 0xC0);

    // Ordering: entry 0 first, the others by their place on the disk, no gaps.
    ASSERT_EQ(run(L"/device=1 /partitions /firstpart=0 /quiet"), 0);
    MbrLayout ordered;
    ASSERT_TRUE(ReadMbrLayout(disk, ordered));
    EXPECT_EQ(ordered.entries[0].startLba, 2048u);
    EXPECT_GT(ordered.entries[1].startLba, 2048u);
    EXPECT_EQ(run(L"/device=1 /partitions /firstpart=3 /quiet"), 1);  // an empty entry
}

TEST(Fat32Formatter, ClusterSizesAndLimits) {
    struct Case {
        std::uint64_t mib;
        Fat32Result result;
        std::uint32_t perCluster;
    };
    const Case cases[] = {
        {16, Fat32Result::TooSmall, 0},  {33, Fat32Result::Done, 1},   {100, Fat32Result::Done, 1},
        {920, Fat32Result::Done, 8},     {8192, Fat32Result::Done, 8}, {16000, Fat32Result::Done, 16},
        {32000, Fat32Result::Done, 32},  {64000, Fat32Result::Done, 64},
    };
    for (const Case& c : cases) {
        Fat32Geometry g;
        EXPECT_EQ(ChooseFat32Geometry(c.mib * kMiB / 512, g), c.result) << c.mib;
        if (c.result != Fat32Result::Done) continue;
        EXPECT_EQ(g.sectorsPerCluster, c.perCluster) << c.mib;
        // Each FAT has room for every cluster (4 bytes each, two reserved entries).
        EXPECT_GE(std::uint64_t(g.fatSectors) * 128, std::uint64_t(g.clusters) + 2) << c.mib;
        EXPECT_GE(g.clusters, 65525u);
    }
    Fat32Geometry g;
    EXPECT_EQ(ChooseFat32Geometry(0x100000000ull, g), Fat32Result::TooLarge);
}

// The tools' own check, against simulated machines: only a USB disk that does not hold C:.
TEST(DiskGuard, RefusesSystemAndNonUsbDisks) {
    TempFolder folder;
    const std::string json = R"({
      "disks": [
        { "number": 0, "busType": 11, "sizeBytes": 500107862016, "style": "mbr",
          "partitions": [ { "start": 1048576, "length": 214748364800, "type": "0x07", "active": true } ] },
        { "number": 1, "busType": 7, "removable": true, "sizeBytes": 15631122432 },
        { "number": 2, "busType": 7, "sizeBytes": 1000204886016, "style": "mbr",
          "partitions": [ { "start": 1048576, "length": 214748364800, "type": "0x07" } ] }
      ],
      "volumes": [ { "letter": "C:", "disk": 0, "partition": 1, "fileSystem": "NTFS" } ]
    })";
    std::wstring error;
    auto machine = SimulatedMachine::Load(folder.Write(L"machine.json", json), L"", L"", error);
    ASSERT_TRUE(machine) << std::string(error.begin(), error.end());
    EXPECT_EQ(CheckToolTargetDisk(*machine, 0), DiskCheck::NotUsb);
    EXPECT_EQ(CheckToolTargetDisk(*machine, 1), DiskCheck::Usable);
    EXPECT_EQ(CheckToolTargetDisk(*machine, 2), DiskCheck::Usable);
    EXPECT_EQ(CheckToolTargetDisk(*machine, 7), DiskCheck::CannotOpen);

    // Windows started from a USB disk: that disk is the system disk and is refused.
    const std::string usbSystem = R"({
      "disks": [ { "number": 0, "busType": 7, "sizeBytes": 64023257088, "style": "mbr",
                   "partitions": [ { "start": 1048576, "length": 32212254720, "type": "0x07", "active": true } ] } ],
      "volumes": [ { "letter": "C:", "disk": 0, "partition": 1, "fileSystem": "NTFS" } ]
    })";
    auto fromUsb = SimulatedMachine::Load(folder.Write(L"usb-system.json", usbSystem), L"", L"", error);
    ASSERT_TRUE(fromUsb);
    EXPECT_EQ(CheckToolTargetDisk(*fromUsb, 0), DiskCheck::SystemDisk);

    // A machine that cannot say where C: lies refuses every disk.
    const std::string noSystem = R"({ "disks": [ { "number": 1, "busType": 7, "sizeBytes": 15631122432 } ] })";
    auto unknown = SimulatedMachine::Load(folder.Write(L"no-system.json", noSystem), L"", L"", error);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(CheckToolTargetDisk(*unknown, 1), DiskCheck::Unknown);
}

}  // namespace
