// The partitioning and boot-record tools' argument texts and what they do to a disk held in memory;
// the disk check against simulated machines.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "machine/SimulatedMachine.h"
#include "tests/foundation/TempFolder.h"
#include "usbprep/DiskGuard.h"
#include "usbprep/DiskIdentity.h"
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

// Volume labels: what FAT32 and NTFS can hold is taken, anything else is refused by the parser with a
// message naming the label, before any disk is touched.
TEST(PartitionCommand, LabelsAreTakenWhenTheFileSystemCanHoldThem) {
    const bool chinese = GetOEMCP() == 936;  // the tests run with the users' Simplified Chinese locale
    const struct {
        const wchar_t* text;
        bool taken;
        const wchar_t* label;
    } cases[] = {
        {L"2 /cre /pri /for /NTFS /align:1MB /q /v:U盘 /y", true, L"U盘"},      // the disk tool's own text
        {L"2 /cre /pri /for /FAT32 /v:U盘 /y", chinese, L"U盘"},                // 3 bytes in code page 936
        {L"2 /cre /pri /for /v:DATA /y", true, L"DATA"},
        {L"2 /cre /pri /for /NTFS /v:DATA /y", true, L"DATA"},
        {L"2 /cre /pri /for /v:ABCDEFGHIJK /y", true, L"ABCDEFGHIJK"},         // 11 bytes: the most FAT holds
        {L"2 /cre /pri /for /v:ABCDEFGHIJKL /y", false, L"ABCDEFGHIJKL"},
        {L"2 /cre /pri /for /v:一二三四五六 /y", false, L"一二三四五六"},           // 12 bytes
        {L"2 /cre /pri /for /NTFS /v:一二三四五六 /y", true, L"一二三四五六"},
        {L"2 /cre /pri /for /NTFS /v:ABCDEFGHIJKLMNOPQRSTUVWXYZ012345 /y", true, L"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
        {L"2 /cre /pri /for /NTFS /v:ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456 /y", false, L"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"},
        {L"2 /cre /pri /for /v:A*B /y", false, L"A*B"},                         // characters FAT forbids
        {L"2 /cre /pri /for /v:A.B /y", false, L"A.B"},
        {L"2 /cre /pri /for /v:A+B /y", false, L"A+B"},
        {L"2 /cre /pri /for /NTFS /v:A.B /y", true, L"A.B"},
        {L"2 /cre /pri /for /v:A\x01 /y", false, L"A\x01"},
    };
    for (const auto& c : cases) {
        PartitionCommand command;
        std::wstring why;
        EXPECT_EQ(ParsePartitionCommand(c.text, command, &why), c.taken) << std::string(c.text, c.text + wcslen(c.text));
        if (c.taken) {
            EXPECT_EQ(command.label, c.label);
            EXPECT_TRUE(why.empty());
        } else {
            // The message names the label, so the user sees what was wrong.
            EXPECT_NE(why.find(c.label), std::wstring::npos);
        }
    }
    // A text refused for something else has no label message.
    PartitionCommand command;
    std::wstring why = L"stale";
    EXPECT_FALSE(ParsePartitionCommand(L"2 /cre /y", command, &why));
    EXPECT_TRUE(why.empty());

    // FAT stores the label upper-cased in the OEM code page, blank padded.
    if (chinese) {
        BYTE bytes[11];
        ASSERT_TRUE(EncodeFatLabel(L"u盘", bytes));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 11), std::string("U\xC5\xCC        "));
        MemoryDisk disk(512 * kMiB);
        RecordingNtfs ntfs;
        ASSERT_EQ(RunText(disk, L"1 /cre /pri /sz:300 /for /FAT32 /v:U盘 /y", ntfs), 0);
        EXPECT_EQ(disk.Text(1 * kMiB + 71, 11), "U\xC5\xCC        ");
    }
}

TEST(PartitionCommand, EveryTextMayNameTheChosenDisk) {
    PartitionCommand c;
    ASSERT_TRUE(ParsePartitionCommand(L"2 /del /all /y /id:M1A2B3C4D-3A3B00000-4C1609E6AEB98951", c));
    EXPECT_EQ(c.identity, L"M1A2B3C4D-3A3B00000-4C1609E6AEB98951");
    ASSERT_TRUE(ParsePartitionCommand(L"2 /act /p:1", c));
    EXPECT_TRUE(c.identity.empty());
    EXPECT_FALSE(ParsePartitionCommand(L"2 /del /all /y /id:A /id:B", c));
    EXPECT_FALSE(ParsePartitionCommand(L"2 /del /all /y /id:", c));
    BootRecordCommand b;
    ASSERT_TRUE(ParseBootRecordCommand(L"/device=1 /dismount /quiet /id:R-80000000-0879E907B5281763", b));
    EXPECT_EQ(b.identity, L"R-80000000-0879E907B5281763");
}

// Our FAT32 on a disk of 4 KiB logical sectors: sizes and places in whole 4 KiB sectors.
TEST(Fat32Formatter, HonoursTheDisksLogicalSectorSize) {
    class FourKDisk : public MemoryDisk {
    public:
        using MemoryDisk::MemoryDisk;
        DWORD SectorBytes() const override { return 4096; }
    };
    FourKDisk disk(2048 * kMiB);
    RecordingNtfs ntfs;
    ASSERT_EQ(RunText(disk, L"2 /cre /pri /sz:920 /for /align:1MB /q /v:EFI /END /y", ntfs), 0);
    MbrLayout layout;
    ASSERT_TRUE(ReadMbrLayout(disk, layout));
    EXPECT_EQ(layout.entries[0].startLba, 256u);           // 1 MiB in 4 KiB sectors
    EXPECT_EQ(layout.entries[0].sectors, 920u * 256);
    const std::uint64_t boot = 1 * kMiB;
    EXPECT_EQ(disk.At(boot + 11) | disk.At(boot + 12) << 8, 4096);  // bytes per sector
    EXPECT_EQ(disk.At(boot + 13), 1);                                // 4 KiB clusters: one sector
    EXPECT_EQ(disk.At(boot + 510), 0x55);
    EXPECT_EQ(disk.At(boot + 511), 0xAA);
    // The FS information sector and the backup boot sector are whole sectors further on.
    EXPECT_EQ(disk.Text(boot + 4096, 4), "RRaA");
    EXPECT_EQ(disk.Text(boot + 6 * 4096 + 82, 8), "FAT32   ");
    // The first FAT starts after the 32 reserved sectors of 4 KiB.
    EXPECT_EQ(disk.At(boot + 32 * 4096), 0xF8);

    Fat32Geometry g;
    ASSERT_EQ(ChooseFat32Geometry(920ull * 256, g, 4096), Fat32Result::Done);
    EXPECT_GE(std::uint64_t(g.fatSectors) * 1024, std::uint64_t(g.clusters) + 2);  // 1024 entries a sector
    EXPECT_EQ(ChooseFat32Geometry(100ull * 256, g, 4096), Fat32Result::TooSmall);  // 25,600 clusters
}

// A disk's identity from the storage answers, and what counts as the same disk.
TEST(DiskIdentity, TokenNamesTableSizeAndTextsAndSurvivesOurErase) {
    TempFolder folder;
    const std::string json = R"({
      "disks": [
        { "number": 1, "busType": 7, "vendor": "Kingston  ", "product": "DataTraveler 3.0", "serial": "60A44C3FACC9F0B0E9A5",
          "sizeBytes": 15631122432, "style": "mbr", "signature": "0x1A2B3C4D",
          "partitions": [ { "start": 1048576, "length": 15630073856, "type": "0x0C" } ] },
        { "number": 2, "busType": 7, "sizeBytes": 2147483648 },
        { "number": 3, "busType": 7, "vendor": "Kingston", "product": "DataTraveler 3.0", "serial": "60A44C3FACC9F0B0E9A5",
          "sizeBytes": 15631122432, "style": "mbr", "signature": "0x1A2B3C4E",
          "partitions": [ { "start": 1048576, "length": 15630073856, "type": "0x0C" } ] }
      ] })";
    std::wstring error;
    auto machine = SimulatedMachine::Load(folder.Write(L"machine.json", json), L"", L"", error);
    ASSERT_TRUE(machine) << std::string(error.begin(), error.end());
    DiskIdentity stick, blank, twin;
    ASSERT_TRUE(ReadDiskIdentity(*machine, L"\\\\.\\PhysicalDrive1", stick));
    ASSERT_TRUE(ReadDiskIdentity(*machine, L"\\\\.\\PhysicalDrive2", blank));
    ASSERT_TRUE(ReadDiskIdentity(*machine, L"\\\\.\\PhysicalDrive3", twin));
    EXPECT_FALSE(ReadDiskIdentity(*machine, L"\\\\.\\PhysicalDrive7", stick));
    // Worked out by hand (FNV-1a of "Kingston\x1FDataTraveler 3.0\x1F60A44C3FACC9F0B0E9A5").
    EXPECT_EQ(stick.Token(), L"M1A2B3C4D-3A3B00000-4C1609E6AEB98951");
    EXPECT_EQ(blank.Token(), L"R-80000000-0879E907B5281763");

    const std::wstring chosen = stick.Token();
    struct Case {
        std::wstring current;
        bool same;
    };
    const Case cases[] = {
        {chosen, true},
        {twin.Token(), false},                                      // the same model, another stick
        {L"M1A2B3C4D-3A3B00001-4C1609E6AEB98951", false},           // another size
        {L"M1A2B3C4D-3A3B00000-4C1609E6AEB98952", false},           // other texts
        {L"M00000000-3A3B00000-4C1609E6AEB98951", false},
        {L"", false},
        {L"not a token", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsChosenDisk(c.current, chosen), c.same) << std::string(c.current.begin(), c.current.end());
    // An MBR signature stays through our erase; a disk without one gets the one its token decides.
    EXPECT_EQ(SignatureAfterErase(chosen), 0x1A2B3C4Du);
    EXPECT_EQ(SignatureAfterErase(blank.Token()), 0xEABF8545u);
    EXPECT_TRUE(IsChosenDisk(L"MEABF8545-80000000-0879E907B5281763", blank.Token()));
    EXPECT_FALSE(IsChosenDisk(L"MEABF8546-80000000-0879E907B5281763", blank.Token()));
    EXPECT_EQ(SignatureAfterErase(L"garbage"), 0u);

    // The tools' check: no identity, another disk, the chosen one.
    std::wstring current;
    EXPECT_EQ(CheckDiskIdentity(*machine, 1, L"", current), DiskCheck::NoIdentity);
    EXPECT_EQ(CheckDiskIdentity(*machine, 3, chosen, current), DiskCheck::OtherDisk);
    EXPECT_EQ(CheckDiskIdentity(*machine, 1, chosen, current), DiskCheck::Usable);
    EXPECT_EQ(current, chosen);
    EXPECT_EQ(CheckDiskIdentity(*machine, 9, chosen, current), DiskCheck::NoIdentity);
}

// Everything the running Windows or this program needs keeps its disk out of the tools' reach.
TEST(DiskGuard, RefusesEveryDiskHoldingWhatMustStay) {
    TempFolder folder;
    // Disk 0 the system; disks 1-5 USB disks each holding one protected place; disk 6 a plain stick.
    std::string json = R"({ "disks": [
        { "number": 0, "busType": 11, "sizeBytes": 500107862016, "partitions": [ { "start": 1048576, "length": 214748364800 } ] })";
    for (int n = 1; n <= 6; ++n)
        json += R"(, { "number": )" + std::to_string(n) +
                R"(, "busType": 7, "sizeBytes": 15631122432, "partitions": [ { "start": 1048576, "length": 1073741824 } ] })";
    json += R"( ], "volumes": [ { "letter": "C:", "disk": 0, "partition": 1, "fileSystem": "NTFS" },
        { "letter": "S:", "disk": 1, "partition": 1, "fileSystem": "FAT32" },
        { "letter": "P:", "disk": 2, "partition": 1, "fileSystem": "NTFS" },
        { "letter": "Q:", "disk": 3, "partition": 1, "fileSystem": "NTFS" },
        { "letter": "W:", "disk": 4, "partition": 1, "fileSystem": "NTFS" },
        { "letter": "V:", "disk": 5, "partition": 1, "fileSystem": "NTFS" },
        { "letter": "F:", "disk": 6, "partition": 1, "fileSystem": "FAT32" } ] })";
    std::wstring error;
    auto machine = SimulatedMachine::Load(folder.Write(L"machine.json", json), L"", L"", error);
    ASSERT_TRUE(machine) << std::string(error.begin(), error.end());
    ProtectedPlaces places;
    places.systemPaths = {L"C:", L"V:\\Windows"};  // Windows started from a USB disk (disk 5)
    places.bootVolumes = {L"\\\\.\\S:"};     // its boot partition on another (disk 1)
    places.pageFiles = {L"P:\\pagefile.sys", L"\\??\\P:\\swapfile.sys"};
    places.programPaths = {L"Q:\\Tarvik\\tarvik.exe", L"w:\\TarvikDown", L"\\\\server\\share\\tools", L"Y:\\unknown"};
    const struct {
        DWORD disk;
        DiskCheck check;
    } cases[] = {{0, DiskCheck::NotUsb},      {1, DiskCheck::BootDisk},    {2, DiskCheck::PageFileDisk},
                 {3, DiskCheck::ProgramDisk}, {4, DiskCheck::ProgramDisk}, {5, DiskCheck::SystemDisk},
                 {6, DiskCheck::Usable},      {8, DiskCheck::CannotOpen}};
    for (const auto& c : cases) EXPECT_EQ(CheckToolTargetDisk(*machine, c.disk, places), c.check) << c.disk;

    // A system volume or boot partition that cannot be placed refuses every disk.
    ProtectedPlaces lost = places;
    lost.systemPaths.push_back(L"X:\\Windows");
    EXPECT_EQ(CheckToolTargetDisk(*machine, 6, lost), DiskCheck::Unknown);
    lost = places;
    lost.bootVolumes.push_back(L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume9");
    EXPECT_EQ(CheckToolTargetDisk(*machine, 6, lost), DiskCheck::Unknown);
    // Every refusal has a message of its own.
    std::set<std::wstring> messages;
    for (const DiskCheck check : {DiskCheck::SystemDisk, DiskCheck::BootDisk, DiskCheck::PageFileDisk,
                                  DiskCheck::ProgramDisk, DiskCheck::NoIdentity, DiskCheck::OtherDisk, DiskCheck::Unknown})
        messages.insert(DiskCheckMessage(check, 6));
    EXPECT_EQ(messages.size(), 7u);
}

}  // namespace
