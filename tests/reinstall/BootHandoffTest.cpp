// The boot hand-off on simulated machines: where the image lies, which boot partitions get an entry
// and what the entry boots, the store saved before and put back after a failed command, the image
// copy for a work folder on a second disk, the older Windows' INI menu, and the hand-off and marker
// files the installer environment reads.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "catalog/CatalogueRecords.h"
#include "foundation/FileUtils.h"
#include "foundation/Ini.h"
#include "foundation/ProtectedLiteral.h"
#include "machine/BootToolRecorder.h"
#include "reinstall/BootHandoff.h"
#include "tests/reinstall/HandoffFixture.h"
#include "tests/reinstall/OneShotBootCheck.h"

namespace {

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::size_t CountOf(const std::wstring& text, const std::wstring& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The files of a folder whose names start with `prefix`.
std::vector<std::wstring> FilesStartingWith(const std::wstring& folder, const std::wstring& prefix) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((folder + L"\\" + prefix + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    // "BCD.*" also finds "BCD" itself: only names that go on after the prefix count.
    do
        if (std::wstring(data.cFileName).size() > prefix.size()) names.push_back(data.cFileName);
    while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

// --- Where the image lies ---

TEST(SetImageLocation, SplitsThePathAndTakesARelativeOneBelowTheWorkFolder) {
    CTarvikApp app;
    app.workDir = L"D:\\TarvikWork";
    struct Case {
        const wchar_t* path;
        const wchar_t* drive;
        const wchar_t* dir;
        const wchar_t* file;
    } cases[] = {
        {L"F:\\work\\pe\\boot.img", L"F:", L"work\\pe", L"boot.img"},
        {L"pe\\boot.img", L"D:", L"TarvikWork\\pe", L"boot.img"},
        {L"F:\\boot.wim", L"F:", L"", L"boot.wim"},
        {L"F:/a/b//boot.wim", L"F:", L"a/b", L"boot.wim"},
        {L"E:\\我的 文件\\pe 1\\启动 盘.wim", L"E:", L"我的 文件\\pe 1", L"启动 盘.wim"},
    };
    for (const Case& c : cases) {
        SetImageLocation(c.path);
        EXPECT_EQ(app.imageDrive, c.drive) << Utf8(c.path);
        EXPECT_EQ(app.imageDir, c.dir) << Utf8(c.path);
        EXPECT_EQ(app.imageFile, c.file) << Utf8(c.path);
    }
}

// --- Boot entries ---

// A UEFI PC: ESP (with the letter K:), C:, and L: holding the work folder; optionally a USB stick with
// an active partition M: and a store of its own.
std::string UefiMachine(bool usbStick, const std::string& failures = "") {
    std::string json = R"({"disks": [
        {"number": 0, "busType": 17, "sizeBytes": 107374182400, "style": "gpt", "partitions": [
            {"start": 1048576, "length": 104857600, "type": "esp", "name": "EFI system partition"},
            {"start": 105906176, "length": 53687091200, "type": "basic"},
            {"start": 53793997824, "length": 21474836480, "type": "basic"}]})";
    if (usbStick)
        json += R"(, {"number": 1, "busType": 7, "removable": true, "sizeBytes": 16106127360, "partitions": [
            {"start": 1048576, "length": 1073741824, "type": 12, "active": true}]})";
    json += R"(], "volumes": [
        {"letter": "K:", "disk": 0, "partition": 1, "fileSystem": "FAT32", "freeBytes": 73400320, "root": "esp"},
        {"letter": "C:", "disk": 0, "partition": 2, "freeBytes": 10737418240},
        {"letter": "L:", "disk": 0, "partition": 3, "freeBytes": 10737418240, "root": "l"})";
    if (usbStick) json += R"(, {"letter": "M:", "disk": 1, "partition": 1, "fileSystem": "FAT32", "root": "usb"})";
    json += "]" + failures + "}";
    return json;
}

class UefiHandoff : public ::testing::Test {
protected:
    void Prepare(HandoffMachine& pc) {
        espStore = pc.folder / L"esp\\EFI\\Microsoft\\Boot\\BCD";
        pc.folder.Write(L"esp\\EFI\\Microsoft\\Boot\\BCD", DefaultBootStoreText(true));
        original = ReadBytes(espStore);
        pc.folder.Write(L"l\\TarvikWork\\pe\\boot.wim", "wim");
        pc.app->workDir = L"L:\\TarvikWork";
        pc.SetSystem(L"C:");
        SetImageLocation(L"pe\\boot.wim");
    }
    std::wstring espStore;
    std::string original;
};

TEST_F(UefiHandoff, TheEspWithALetterGetsOneEntryThatStartsTheImageOnceAndNoIniMenu) {
    HandoffMachine pc(UefiMachine(false));
    ASSERT_TRUE(pc.app);
    Prepare(pc);
    pc.app->osFamilyFlag = 1;  // the INI menu needs the older loader at the partition's root: none here

    EXPECT_EQ(PrepareBootMenus(), 1);

    const std::wstring listing = pc.Listing(L"K:\\EFI\\Microsoft\\Boot\\BCD");
    EXPECT_TRUE(Contains(listing, L"Tarvik 安装环境")) << Utf8(listing);
    EXPECT_TRUE(Contains(listing, L"ramdisk=[L:]\\TarvikWork\\pe\\boot.wim,{")) << Utf8(listing);
    EXPECT_TRUE(Contains(listing, L"\\windows\\system32\\boot\\winload.efi")) << Utf8(listing);
    EXPECT_TRUE(Contains(listing, L"\\TarvikWork\\pe\\boot.sdi")) << Utf8(listing);
    // Used for the next start only: the menu stays as it was, the sequence names the new entry.
    SimulatedBootStore before, after;
    ASSERT_TRUE(before.Parse(original));
    ASSERT_TRUE(after.Parse(ReadBytes(espStore)));
    ExpectOneShotBootIntoInstaller(before, after, L"boot.wim");
    EXPECT_EQ(CountOf(listing, L"displayorder"), 1u);
    EXPECT_TRUE(PathExists(pc.folder / L"l\\TarvikWork\\pe\\boot.sdi"));
    EXPECT_FALSE(PathExists(pc.folder / L"esp\\boot.ini"));

    // The store as it was is kept beside it, under a time-stamped name.
    const auto backups = FilesStartingWith(pc.folder / L"esp\\EFI\\Microsoft\\Boot", L"BCD.");
    bool backupFound = false;
    for (const std::wstring& name : backups)
        if (ReadBytes(pc.folder / (L"esp\\EFI\\Microsoft\\Boot\\" + name)) == original) backupFound = true;
    EXPECT_TRUE(backupFound);

    const std::string record = RecordText(pc.record);
    EXPECT_TRUE(Contains(record, "/store K:\\EFI\\Microsoft\\Boot\\BCD /bootsequence {")) << record;
    EXPECT_FALSE(Contains(record, "/default")) << record;
}

TEST_F(UefiHandoff, AFailingCommandPutsTheStoreBackAsItWas) {
    // Table of the commands that may fail: an early one and the last (the one-shot placement).
    for (const char* failing : {"ramdisksdipath", "/bootsequence"}) {
        HandoffMachine pc(UefiMachine(false, std::string(R"(, "toolFailures": [{"program": "bcdedit.exe", "arguments": ")") +
                                                 failing + R"(", "exitCode": 1}])"));
        ASSERT_TRUE(pc.app);
        Prepare(pc);
        EXPECT_EQ(PrepareBootMenus(), 0) << failing;
        EXPECT_EQ(ReadBytes(espStore), original) << failing;
        const std::wstring listing = pc.Listing(L"K:\\EFI\\Microsoft\\Boot\\BCD");
        EXPECT_FALSE(Contains(listing, L"Tarvik 安装环境")) << failing;
    }
}

TEST_F(UefiHandoff, AUsbStickBootPartitionIsNeverChanged) {
    HandoffMachine pc(UefiMachine(true));
    ASSERT_TRUE(pc.app);
    Prepare(pc);
    pc.folder.Write(L"usb\\Boot\\BCD", DefaultBootStoreText(false));
    const std::string stick = ReadBytes(pc.folder / L"usb\\Boot\\BCD");

    EXPECT_EQ(PrepareBootMenus(), 1);
    EXPECT_EQ(ReadBytes(pc.folder / L"usb\\Boot\\BCD"), stick);
    EXPECT_TRUE(FilesStartingWith(pc.folder / L"usb\\Boot", L"BCD.").empty());
    EXPECT_FALSE(Contains(RecordText(pc.record), "M:\\")) << RecordText(pc.record);
}

// A BIOS PC whose work folder is on a second disk: N: (active, the system partition, its store the
// system store) on disk 0, O: on disk 1.
constexpr const char* kTwoDiskBios = R"({"disks": [
    {"number": 0, "sizeBytes": 107374182400, "partitions": [{"start": 1048576, "length": 53687091200, "active": true}]},
    {"number": 1, "sizeBytes": 107374182400, "partitions": [{"start": 1048576, "length": 53687091200}]}],
  "volumes": [
    {"letter": "N:", "disk": 0, "partition": 1, "freeBytes": 10737418240, "root": "n", "systemStore": true},
    {"letter": "O:", "disk": 1, "partition": 1, "freeBytes": 10737418240, "root": "o"}]})";

TEST(BiosHandoff, AWorkFolderOnASecondDiskAddsAnEntryForTheCopyOnTheSystemDrive) {
    HandoffMachine pc(kTwoDiskBios);
    ASSERT_TRUE(pc.app);
    pc.folder.Write(L"o\\我的 工作\\pe\\boot.wim", "wim");
    pc.folder.Write(L"n\\boot.wim", "an earlier copy");  // kept: never overwritten
    pc.SetSystem(L"N:");
    pc.app->workDir = L"O:\\我的 工作";
    pc.app->workDirPlacement = 2;
    SetImageLocation(L"O:\\我的 工作\\pe\\boot.wim");

    EXPECT_EQ(PrepareBootMenus(), 2);
    EXPECT_EQ(ReadBytes(pc.folder / L"n\\boot.wim"), "an earlier copy");

    // The system store is changed through the tool only: saved with /export, no /store option.
    const std::wstring listing = pc.Listing();
    EXPECT_TRUE(Contains(listing, L"ramdisk=[O:]\\我的 工作\\pe\\boot.wim,{")) << Utf8(listing);
    EXPECT_TRUE(Contains(listing, L"ramdisk=[N:]\\boot.wim,{")) << Utf8(listing);
    EXPECT_TRUE(Contains(listing, L"\\windows\\system32\\boot\\winload.exe")) << Utf8(listing);
    const std::string record = RecordText(pc.record);
    EXPECT_TRUE(Contains(record, "/export ")) << record;
    EXPECT_FALSE(Contains(record, "/store")) << record;
    EXPECT_TRUE(Contains(record, "/bootsequence {")) << record;
    EXPECT_TRUE(Contains(record, "/addfirst")) << record;
}

TEST(BiosHandoff, AFailingCommandOnTheSystemStoreIsUndoneByTheTool) {
    std::string json = kTwoDiskBios;
    json.insert(json.rfind('}'), R"(, "toolFailures": [{"program": "bcdedit.exe", "arguments": "/bootsequence", "exitCode": 1}])");
    HandoffMachine pc(json);
    ASSERT_TRUE(pc.app);
    pc.folder.Write(L"n\\TarvikWork\\pe\\boot.wim", "wim");
    pc.SetSystem(L"N:");
    pc.app->workDir = L"N:\\TarvikWork";
    SetImageLocation(L"pe\\boot.wim");
    const std::wstring before = pc.Listing();

    EXPECT_EQ(PrepareBootMenus(), 0);
    // Windows holds the system store open: it is saved with /export and put back with /import.
    const std::string record = RecordText(pc.record);
    EXPECT_TRUE(Contains(record, "/export ")) << record;
    EXPECT_TRUE(Contains(record, "/import ")) << record;
    EXPECT_EQ(pc.Listing(), before);
}

TEST(BiosHandoff, TheOlderWindowsGetsTheIniMenuBesideTheEntry) {
    HandoffMachine pc(kTwoDiskBios);
    ASSERT_TRUE(pc.app);
    pc.folder.Write(L"n\\ntldr", "loader");
    pc.folder.Write(L"n\\boot.ini", "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
                                    "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"Windows XP\"\r\n");
    pc.folder.Write(L"n\\TarvikWork\\pe\\boot.wim", "wim");
    pc.SetSystem(L"N:");
    pc.app->workDir = L"N:\\TarvikWork";
    pc.app->osFamilyFlag = 1;
    SetImageLocation(L"pe\\boot.wim");

    EXPECT_EQ(PrepareBootMenus(), 1);
    const std::string ini = ReadBytes(pc.folder / L"n\\boot.ini");
    EXPECT_TRUE(Contains(ini, "Windows XP")) << ini;
    EXPECT_TRUE(PathExists(pc.folder / L"n\\boot.ini.tarvik"));
    EXPECT_TRUE(PathExists(pc.folder / L"n\\tkldr"));
    CIni menu(pc.folder / L"n\\boot.ini");
    menu.SetSection(L"operating systems", true);
    // The title stands in quotes, which the profile functions take off when reading.
    EXPECT_EQ(menu.ReadString(L"C:\\tkldr", L""), L"Tarvik 安装环境");
}

TEST(BiosHandoff, NoBootPartitionMeansNoEntryAndNoToolRun) {
    HandoffMachine pc(R"({"disks": [{"number": 0, "sizeBytes": 107374182400, "partitions": [
        {"start": 1048576, "length": 53687091200}]}],
      "volumes": [{"letter": "N:", "disk": 0, "partition": 1, "root": "n"}]})");
    ASSERT_TRUE(pc.app);
    pc.SetSystem(L"N:");
    SetImageLocation(L"N:\\pe\\boot.wim");
    EXPECT_EQ(PrepareBootMenus(), 0);
    EXPECT_FALSE(Contains(RecordText(pc.record), "bcdedit")) << RecordText(pc.record);
}

// --- Hand-off and marker files ---

TEST(HandoffFile, EveryValueDecryptsWithThePersonalKeyAndTheFileIsHidden) {
    TempFolder folder;
    CTarvikApp app;
    app.workDir = folder.Path();
    app.personalKey = L"personal-key";
    folder.Write(app.handoffFileName, "");
    {
        CIni ini(folder / app.handoffFileName);
        ini.SetSection(L"Other", true);
        ini.WriteString(L"Kept", L"value");
    }
    COnlinefileinfo os;
    os.fileName = L"Win10 专业版 x64.gho";
    os.handOffValue = 3;

    ASSERT_TRUE(WriteHandoffFile(ReinstallHandoffValues(os)));
    ASSERT_TRUE(WriteHandoffFile(ReinstallHandoffValues(os)));  // a second run overwrites

    const std::wstring path = HandoffFilePath();
    EXPECT_TRUE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    std::vector<std::wstring> sections;
    CIni ini(path);
    ini.SectionNames(sections);
    ASSERT_EQ(sections.size(), 2u);
    const std::wstring section = sections[0] == L"Other" ? sections[1] : sections[0];
    ini.SetSection(section, true);
    std::vector<std::wstring> plain;
    for (const auto& [key, value] : ReinstallHandoffValues(os)) {
        const std::wstring stored = ini.ReadString(RevealLiteralW(key), L"");
        EXPECT_NE(stored, value);
        plain.push_back(DecryptText(stored, L"personal-key"));
    }
    ASSERT_EQ(plain.size(), 5u);
    EXPECT_EQ(plain[1], app.handoffTag);
    EXPECT_EQ(plain[2], L"Win10 专业版 x64.gho");
    EXPECT_EQ(plain[4], L"3");
    ini.SetSection(L"Other", true);
    EXPECT_EQ(ini.ReadString(L"Kept", L""), L"value");
}

TEST(HandoffFile, AGhostPathGoesWithoutItsDriveAndTheCompanionLiesBesideTheImage) {
    TempFolder folder;
    CTarvikApp app;
    EXPECT_EQ(PathWithoutDrive(L"D:\\备份\\system.gho"), L"\\备份\\system.gho");
    const auto values = GhostBackupHandoffValues(L"D:\\备份\\system.gho");
    bool pathFound = false;
    for (const auto& value : values) pathFound = pathFound || value.second == L"\\备份\\system.gho";
    EXPECT_TRUE(pathFound);

    const std::wstring image = folder / L"system.gho";
    ASSERT_TRUE(CreateBackupCompanionFile(image));
    // The image itself is not made: the one new file is the companion, named after the image.
    const auto files = FilesStartingWith(folder.Path(), L"system");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0], L"system.gho");
    EXPECT_EQ(ReadBytes(folder / files[0]), "");
}

TEST(MarkerFile, IsCreatedEmptyAtTheSystemDriveAndTruncatedWhenPresent) {
    TempFolder folder;
    CTarvikApp app;
    app.systemDrive = folder.Path();
    ASSERT_TRUE(CreateMarkerFile(ReinstallMarkerName()));
    ASSERT_TRUE(CreateMarkerFile(GhostMarkerName()));
    const std::wstring reinstall = folder / RevealLiteralW(ReinstallMarkerName());
    const std::wstring ghost = folder / RevealLiteralW(GhostMarkerName());
    EXPECT_NE(reinstall, ghost);
    folder.Write(RevealLiteralW(ReinstallMarkerName()), "old");
    ASSERT_TRUE(CreateMarkerFile(ReinstallMarkerName()));
    EXPECT_EQ(ReadBytes(reinstall), "");
    EXPECT_EQ(ReadBytes(ghost), "");
}

}  // namespace
