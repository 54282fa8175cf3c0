// The disk step of the USB maker job against a stand-in host: the tools' argument texts, the retry
// rule of the delete command, the letter look-ups that decide success, the diagnostic switch.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include <filesystem>

#include "tests/foundation/TempFolder.h"
#include "usbprep/UsbDiskPreparation.h"

namespace {

class FakeHost : public UsbPreparationHost {
public:
    // Exit codes the partitioning tool's delete command returns, run by run (0 once they run out).
    std::deque<int> deleteCodes;
    std::map<std::wstring, std::wstring> letters;  // key -> letter
    int lastLetterCount = 2;
    std::wstring lastLetter = L"G:";
    bool peCopies = true;
    bool addOnCopies = true;
    std::wstring failing;  // a run whose arguments contain this text gives exit code 7
    bool storesMade = true;
    std::string corruptCopies;  // when set, every copied file gets these bytes instead
    std::vector<std::wstring> problems;
    std::vector<std::wstring> stores;

    std::vector<std::pair<Tool, std::wstring>> runs;
    std::vector<std::wstring> diagnostics;
    std::vector<std::wstring> statuses;
    std::vector<std::pair<int, std::wstring>> entryCopies;
    std::vector<std::wstring> fileCopies;
    std::vector<std::pair<std::wstring, std::wstring>> labels;

    int RunTool(Tool tool, const std::wstring& arguments) override {
        runs.emplace_back(tool, arguments);
        if (!failing.empty() && arguments.find(failing) != std::wstring::npos) return 7;
        if (tool == Tool::Partition && arguments.find(L"/del") != std::wstring::npos && !deleteCodes.empty()) {
            const int code = deleteCodes.front();
            deleteCodes.pop_front();
            return code;
        }
        return 0;
    }
    void Pause(DWORD) override {}
    void Status(const std::wstring& text) override { statuses.push_back(text); }
    void Diagnostic(const std::wstring& text) override { diagnostics.push_back(text); }
    bool FindLetterByKey(const std::wstring& key, std::wstring& letter, bool) override {
        const auto found = letters.find(key);
        if (found == letters.end()) return false;
        letter = found->second;
        return true;
    }
    void LastLetterOfDisk(DWORD, int& count, std::wstring& letter) override {
        count = lastLetterCount;
        letter = lastLetter;
    }
    bool CopyEntry(int index, const std::wstring& destination) override {
        entryCopies.emplace_back(index, destination);
        return peCopies;
    }
    bool CopyAddOn(const std::wstring& destination) override {
        fileCopies.push_back(L"addon->" + destination);
        return addOnCopies;
    }
    // Copies for real when the destination is a folder of the test (letters stand for such folders).
    bool CopyBootFile(const std::wstring& source, const std::wstring& destination) override {
        fileCopies.push_back(source + L"->" + destination);
        if (destination.size() <= 3) return false;
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(destination).parent_path(), ignored);
        if (!corruptCopies.empty()) {
            std::ofstream(std::filesystem::path(destination), std::ios::binary) << corruptCopies;
            return true;
        }
        return ::CopyFileW(source.c_str(), destination.c_str(), TRUE) != FALSE;
    }
    bool MakeBootStores(const std::wstring& root) override {
        stores.push_back(root);
        return storesMade;
    }
    void Problem(const std::wstring& text) override { problems.push_back(text); }
    bool LabelVolume(const std::wstring& root, const std::wstring& label) override {
        labels.emplace_back(root, label);
        return true;
    }

    std::vector<std::wstring> Arguments(Tool tool) const {
        std::vector<std::wstring> result;
        for (const auto& [which, arguments] : runs) {
            if (which == tool) result.push_back(arguments);
        }
        return result;
    }
};

UsbPreparationInput Input(DWORD disk = 1) {
    UsbPreparationInput input;
    input.disk = disk;
    input.peImageBytes = 734003200;  // 700 MiB
    input.addOnBytes = 125829120;    // 120 MiB
    input.peEntryCount = 3;
    input.peFilePrefix = L"tk";
    input.addOnFileName = L"addon.7z";
    input.label = L"TARVIK";
    input.showToolWindows = true;
    return input;
}

FakeHost HostWithBothLetters(DWORD disk = 1) {
    FakeHost host;
    host.letters[std::to_wstring(disk) + L":1"] = L"F:";
    host.letters[std::to_wstring(disk) + L":2"] = L"E:";
    return host;
}

using Tool = UsbPreparationHost::Tool;

TEST(UsbDiskPreparation, RunsTheToolsWithTheirArgumentTextsInOrder) {
    TempFolder folder;
    const std::wstring bootmgr = folder.Write(L"win\\Boot\\PCAT\\bootmgr", "stand-in bootmgr");
    const std::wstring stick = folder / L"stick";
    FakeHost host = HostWithBothLetters();
    host.letters[L"1:1"] = stick;
    std::wstring target;
    ASSERT_TRUE(PrepareUsbDisk(Input(), {{bootmgr, L"\\boot\\bootmgr"}}, host, target)) << host.problems.size();
    EXPECT_EQ(target, L"E:");

    const std::vector<std::wstring> partition = host.Arguments(Tool::Partition);
    ASSERT_EQ(partition.size(), 4u);
    EXPECT_EQ(partition[0], L"2 /del /all /y");
    EXPECT_EQ(partition[1], L"2 /cre /pri /sz:920 /for /align:1MB /q /v:EFI /END /y");
    EXPECT_EQ(partition[2], L"2 /act /p:1");
    EXPECT_EQ(partition[3], L"2  /cre /pri /for /NTFS /align:1MB /q /v:DATA /y");
    const std::vector<std::wstring> boot = host.Arguments(Tool::BootRecord);
    ASSERT_EQ(boot.size(), 2u);
    EXPECT_EQ(boot[0], L"/device=1 /partitions /firstpart=0 /quiet");
    EXPECT_EQ(boot[1], L"/device=1 /mbr /install  /type=GRUB4DOS /boot_file=waldr /quiet");
    // The preparation tool runs first, everything else after it.
    EXPECT_EQ(host.runs.front().first, Tool::Prepare);

    // Files land on the first partition's letter; the label on the data partition's.
    ASSERT_EQ(host.entryCopies.size(), 1u);
    EXPECT_EQ(host.entryCopies[0], std::make_pair(1, stick + L"\\boot\\tkhpe.wim"));
    EXPECT_EQ(host.fileCopies[0], L"addon->" + stick + L"\\IWLL\\IMGS\\addon.7z");
    EXPECT_EQ(host.fileCopies[1], bootmgr + L"->" + stick + L"\\boot\\bootmgr");
    EXPECT_EQ(ReadBytes(stick + L"\\boot\\bootmgr"), "stand-in bootmgr");
    EXPECT_EQ(host.stores, std::vector<std::wstring>{stick});
    EXPECT_TRUE(host.problems.empty());
    ASSERT_EQ(host.labels.size(), 1u);
    EXPECT_EQ(host.labels[0], std::make_pair(std::wstring(L"E:\\"), std::wstring(L"TARVIK")));
    // The diagnostic of a tool run is the format with the exit code, then the argument text.
    bool sawDelete = false;
    for (const std::wstring& text : host.diagnostics)
        sawDelete = sawDelete || text == L"gdisk删除分区返回代码为:0,命令行为:\r\n2 /del /all /y";
    EXPECT_TRUE(sawDelete);
    EXPECT_EQ(host.statuses[1], L"正在创建UEFI分区，请稍候 . . .");
}

TEST(UsbDiskPreparation, FirstPartitionSizeCutsTheFractionOff) {
    struct Case {
        std::uint64_t pe, addOn;
        int mib;
    };
    const Case cases[] = {
        {734003200, 125829120, 920},
        {1, 0, 100},
        {0, 0, 100},
        {1048575, 1048575, 101},  // 0.99.. + 0.99.. + 100
        {5ull << 30, 0, 5220},
    };
    for (const Case& c : cases) EXPECT_EQ(FirstPartitionMiB(c.pe, c.addOn), c.mib) << c.pe << " + " << c.addOn;

    FakeHost host = HostWithBothLetters(0);
    UsbPreparationInput input = Input(0);
    input.peImageBytes = 1;
    input.addOnBytes = 0;
    std::wstring target;
    ASSERT_TRUE(PrepareUsbDisk(input, {}, host, target));
    EXPECT_EQ(host.Arguments(Tool::Partition)[1], L"1 /cre /pri /sz:100 /for /align:1MB /q /v:EFI /END /y");
}

TEST(UsbDiskPreparation, DeleteIsTriedTwiceAtMost) {
    struct Case {
        std::deque<int> codes;
        bool result;
        std::size_t deleteRuns;
        std::size_t allPartitionRuns;
    };
    const Case cases[] = {
        {{0}, true, 1, 4},
        {{5, 0}, true, 2, 5},
        {{5, 5, 0}, false, 2, 2},
        {{-1, 259}, false, 2, 2},
    };
    for (const Case& c : cases) {
        FakeHost host = HostWithBothLetters();
        host.deleteCodes = c.codes;
        std::wstring target;
        EXPECT_EQ(PrepareUsbDisk(Input(), {}, host, target), c.result);
        std::size_t deletes = 0;
        for (const std::wstring& arguments : host.Arguments(Tool::Partition)) deletes += arguments == L"2 /del /all /y";
        EXPECT_EQ(deletes, c.deleteRuns);
        EXPECT_EQ(host.Arguments(Tool::Partition).size(), c.allPartitionRuns);
        if (!c.result) {
            EXPECT_TRUE(host.Arguments(Tool::BootRecord).empty());
            EXPECT_TRUE(host.entryCopies.empty());
        }
    }
}

TEST(UsbDiskPreparation, DataPartitionLetterDecidesTheOutcome) {
    // No letter for partition 1 after creating it: false before anything is copied.
    {
        FakeHost host;
        std::wstring target;
        EXPECT_FALSE(PrepareUsbDisk(Input(), {}, host, target));
        EXPECT_TRUE(host.entryCopies.empty());
        EXPECT_EQ(host.diagnostics.back(), L"初始化后未找到盘符,制作失败");
    }
    // One volume after the boot record: it becomes the target and gets the label.
    {
        FakeHost host = HostWithBothLetters();
        host.lastLetterCount = 1;
        host.lastLetter = L"F:";
        std::wstring target;
        EXPECT_TRUE(PrepareUsbDisk(Input(), {}, host, target));
        EXPECT_EQ(target, L"F:");
        ASSERT_EQ(host.labels.size(), 1u);
        EXPECT_EQ(host.labels[0].first, L"F:\\");
    }
    // Two volumes, none numbered 2: false, no label.
    {
        FakeHost host;
        host.letters[L"1:1"] = L"F:";
        host.letters[L"1:3"] = L"G:";
        std::wstring target;
        EXPECT_FALSE(PrepareUsbDisk(Input(), {}, host, target));
        EXPECT_TRUE(host.labels.empty());
        EXPECT_EQ(host.diagnostics.back(), L"没找到编号为2的分区,制作失败");
    }
    // No volume at all.
    {
        FakeHost host = HostWithBothLetters();
        host.lastLetterCount = 0;
        std::wstring target;
        EXPECT_FALSE(PrepareUsbDisk(Input(), {}, host, target));
        EXPECT_TRUE(host.labels.empty());
    }
}

TEST(UsbDiskPreparation, PeImageComesFromElementOneOrTwoNeverPastTheList) {
    struct Case {
        std::size_t entries;
        bool copies;
        std::vector<int> tried;
    };
    const Case cases[] = {
        {3, true, {1}},
        {3, false, {1, 2}},
        {2, false, {1}},
        {1, false, {}},
        {0, false, {}},
    };
    for (const Case& c : cases) {
        FakeHost host = HostWithBothLetters();
        host.peCopies = c.copies;
        UsbPreparationInput input = Input();
        input.peEntryCount = c.entries;
        std::wstring target;
        // A stick without the installer image is no boot drive: the job fails and says which step.
        EXPECT_EQ(PrepareUsbDisk(input, {}, host, target), c.copies);
        if (!c.copies) {
            ASSERT_EQ(host.problems.size(), 1u);
            EXPECT_NE(host.problems[0].find(L"复制PE文件"), std::wstring::npos);
            EXPECT_TRUE(host.Arguments(Tool::BootRecord).empty());
        }
        std::vector<int> tried;
        for (const auto& copy : host.entryCopies) tried.push_back(copy.first);
        EXPECT_EQ(tried, c.tried) << c.entries;
    }
}

TEST(UsbDiskPreparation, CheckFirstEraseSecondAndReadTheCopiesBack) {
    TempFolder folder;
    const std::wstring font = folder.Write(L"win\\Boot\\Fonts\\chs_boot.ttf", "stand-in font");
    const std::wstring sdi = folder / L"win\\Boot\\DVD\\PCAT\\boot.sdi";  // not there
    std::wstring target;

    // A missing system boot file: told, and no tool has run.
    {
        FakeHost host = HostWithBothLetters();
        EXPECT_FALSE(PrepareUsbDisk(Input(), {{font, L"\\Boot\\Fonts\\chs_boot.ttf"}, {sdi, L"\\boot\\boot.sdi"}},
                                    host, target));
        EXPECT_TRUE(host.runs.empty());
        ASSERT_EQ(host.problems.size(), 1u);
        EXPECT_NE(host.problems[0].find(sdi), std::wstring::npos);
    }
    // The stick gives other bytes back: told, and the data partition is not made.
    {
        FakeHost host = HostWithBothLetters();
        host.letters[L"1:1"] = folder / L"stick1";
        host.corruptCopies = "other bytes";
        EXPECT_FALSE(PrepareUsbDisk(Input(), {{font, L"\\Boot\\Fonts\\chs_boot.ttf"}}, host, target));
        ASSERT_EQ(host.problems.size(), 1u);
        EXPECT_NE(host.problems[0].find(L"chs_boot.ttf"), std::wstring::npos);
        EXPECT_EQ(host.Arguments(Tool::Partition).size(), 3u);
        EXPECT_TRUE(host.Arguments(Tool::BootRecord).empty());
    }
    // The boot stores cannot be made.
    {
        FakeHost host = HostWithBothLetters();
        host.letters[L"1:1"] = folder / L"stick2";
        host.storesMade = false;
        EXPECT_FALSE(PrepareUsbDisk(Input(), {{font, L"\\Boot\\Fonts\\chs_boot.ttf"}}, host, target));
        EXPECT_EQ(host.problems.size(), 1u);
        EXPECT_TRUE(host.Arguments(Tool::BootRecord).empty());
    }
}

// Every step after the erase must work: one that fails ends the job with its name, and nothing after
// it runs; the stick is never called done.
TEST(UsbDiskPreparation, EachFailingStepIsNamedAndEndsTheJob) {
    const struct {
        const wchar_t* failing;  // arguments of the failing run; empty: a copy fails
        bool peCopies, addOnCopies;
        const wchar_t* step;
        std::size_t runsAfter;  // tool runs made in all
    } cases[] = {
        {L"/v:EFI", true, true, L"创建UEFI分区", 3},
        {L"/act", true, true, L"激活UEFI分区", 4},
        {L"", false, true, L"复制PE文件", 4},
        {L"", true, false, L"复制PE增强软件", 4},
        {L"/v:DATA", true, true, L"创建数据分区", 5},
        {L"/partitions", true, true, L"理顺分区", 6},
        {L"/mbr", true, true, L"写入分区引导", 7},
    };
    for (const auto& c : cases) {
        FakeHost host = HostWithBothLetters();
        host.failing = c.failing;
        host.peCopies = c.peCopies;
        host.addOnCopies = c.addOnCopies;
        std::wstring target;
        EXPECT_FALSE(PrepareUsbDisk(Input(), {}, host, target)) << c.step;
        ASSERT_EQ(host.problems.size(), 1u) << c.step;
        EXPECT_NE(host.problems[0].find(c.step), std::wstring::npos) << c.step;
        EXPECT_EQ(host.runs.size(), c.runsAfter) << c.step;
        EXPECT_TRUE(host.labels.empty());
        EXPECT_NE(host.statuses.back(), L"U盘分区与引导文件已完成");
    }
    // Without an add-on in the job there is nothing to copy, and nothing fails.
    FakeHost host = HostWithBothLetters();
    host.addOnCopies = false;
    UsbPreparationInput input = Input();
    input.addOnFileName.clear();
    std::wstring target;
    EXPECT_TRUE(PrepareUsbDisk(input, {}, host, target));
    EXPECT_TRUE(host.problems.empty());
}

TEST(UsbDiskPreparation, NoDiagnosticBoxesWithTheSwitchOff) {
    FakeHost host = HostWithBothLetters();
    UsbPreparationInput input = Input();
    input.showToolWindows = false;
    std::wstring target;
    EXPECT_TRUE(PrepareUsbDisk(input, {}, host, target));
    EXPECT_TRUE(host.diagnostics.empty());
    FakeHost failing;
    EXPECT_FALSE(PrepareUsbDisk(input, {}, failing, target));
    EXPECT_TRUE(failing.diagnostics.empty());
}

}  // namespace
