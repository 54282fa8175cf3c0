// The stick's boot files: checked before anything is erased, read back after the copy, and the
// boot-configuration tool's runs that make the two stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/foundation/TempFolder.h"
#include "usbprep/StickBootFiles.h"

namespace {

// A Windows folder with stand-ins for every boot file.
void WriteStandIns(const TempFolder& folder, const std::wstring& windows) {
    for (const UsbBootFile& file : SystemBootFiles()) folder.Write(windows + file.source, "stand-in " + std::to_string(file.source.size()));
}

TEST(StickBootFiles, TheTableTakesEveryFileFromTheWindowsBootFolder) {
    const std::vector<UsbBootFile> files = SystemBootFiles();
    ASSERT_EQ(files.size(), 9u);
    bool bootmgr = false, uefiLoader = false, sdi = false;
    for (const UsbBootFile& file : files) {
        EXPECT_EQ(file.source.rfind(L"\\Boot\\", 0), 0u) << file.source;
        bootmgr = bootmgr || (file.source == L"\\Boot\\PCAT\\bootmgr" && file.destination == L"\\boot\\bootmgr");
        uefiLoader = uefiLoader ||
                     (file.source == L"\\Boot\\EFI\\bootmgfw.efi" && file.destination == L"\\EFI\\Boot\\bootx64.efi");
        sdi = sdi || (file.source == L"\\Boot\\DVD\\PCAT\\boot.sdi" && file.destination == L"\\boot\\boot.sdi");
    }
    EXPECT_TRUE(bootmgr && uefiLoader && sdi);
}

TEST(StickBootFiles, AMissingFileIsNamedBeforeAnythingHappens) {
    TempFolder folder;
    WriteStandIns(folder, L"win");
    const std::wstring windows = folder / L"win";
    EXPECT_EQ(FirstMissingBootFile(windows, SystemBootFiles()), L"");
    DeleteFileW((windows + L"\\Boot\\EFI\\bootmgfw.efi").c_str());
    EXPECT_EQ(FirstMissingBootFile(windows, SystemBootFiles()), windows + L"\\Boot\\EFI\\bootmgfw.efi");
}

TEST(StickBootFiles, ReadBackFindsACopyWithOtherBytes) {
    TempFolder folder;
    WriteStandIns(folder, L"win");
    const std::wstring windows = folder / L"win";
    const std::vector<UsbBootFile> files = SystemBootFiles();
    for (const UsbBootFile& file : files) {
        const std::string bytes = ReadBytes(windows + file.source);
        folder.Write(L"stick" + file.destination, bytes);
    }
    const std::wstring stick = folder / L"stick";
    EXPECT_EQ(FirstCopyThatDiffers(windows, files, stick), L"");
    // One flipped byte, then a copy that is not there.
    folder.Write(L"stick\\boot\\bootmgr", "stand-in 1" + std::string(1, '\x01'));
    EXPECT_EQ(FirstCopyThatDiffers(windows, files, stick), stick + L"\\boot\\bootmgr");
    DeleteFileW((stick + L"\\boot\\bootmgr").c_str());
    EXPECT_EQ(FirstCopyThatDiffers(windows, files, stick), stick + L"\\boot\\bootmgr");
}

TEST(StickBootFiles, BootStoresStartThePeImageFromARamdisk) {
    const std::vector<std::wstring> arguments = StickBootStoreArguments(L"F:", L"tk");
    ASSERT_FALSE(arguments.empty());
    EXPECT_EQ(arguments.front(), L"/createstore F:\\boot\\bcd");
    std::size_t uefiStore = 0;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == L"/createstore F:\\efi\\microsoft\\boot\\bcd") uefiStore = i;
    }
    ASSERT_GT(uefiStore, 0u);
    auto has = [&](std::size_t from, std::size_t to, const std::wstring& part) {
        for (std::size_t i = from; i < to; ++i) {
            if (arguments[i].find(part) != std::wstring::npos) return true;
        }
        return false;
    };
    // Each store: its own file in every run, the ramdisk of \boot\tkhpe.wim, the right loader.
    for (std::size_t i = 0; i < uefiStore; ++i) EXPECT_EQ(arguments[i].find(L"efi"), std::wstring::npos) << arguments[i];
    EXPECT_TRUE(has(0, uefiStore, L"osdevice ramdisk=[boot]\\boot\\tkhpe.wim,{ramdiskoptions}"));
    EXPECT_TRUE(has(0, uefiStore, L"winload.exe"));
    EXPECT_TRUE(has(uefiStore, arguments.size(), L"osdevice ramdisk=[boot]\\boot\\tkhpe.wim,{ramdiskoptions}"));
    EXPECT_TRUE(has(uefiStore, arguments.size(), L"winload.efi"));
    EXPECT_TRUE(has(uefiStore, arguments.size(), L"ramdisksdipath \\boot\\boot.sdi"));

    // The runs stop at the first that fails.
    std::vector<std::wstring> runs;
    EXPECT_TRUE(MakeStickBootStores([&](const std::wstring& a) { runs.push_back(a); return 0; }, L"F:", L"tk"));
    EXPECT_EQ(runs, arguments);
    runs.clear();
    EXPECT_FALSE(MakeStickBootStores([&](const std::wstring& a) { runs.push_back(a); return runs.size() == 3 ? 1 : 0; },
                                     L"F:", L"tk"));
    EXPECT_EQ(runs.size(), 3u);
}

}  // namespace
