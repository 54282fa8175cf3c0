// The stick's boot files: checked before anything is erased, read back after the copy, and the
// boot-configuration tool's runs that make the two stores.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/foundation/TempFolder.h"
#include "usbprep/StickBootFiles.h"

namespace {

// Stand-ins for every boot file (the Windows folder's and \\waldr), each with bytes of its own.
std::vector<UsbBootFile> WriteStandIns(const TempFolder& folder) {
    const std::vector<UsbBootFile> files = StickBootFileList(folder / L"win", folder / L"tools\\waldr");
    for (const UsbBootFile& file : files) {
        const std::wstring relative = file.source.substr(folder.Path().size() + 1);
        folder.Write(relative, "stand-in " + std::string(relative.begin(), relative.end()));
    }
    return files;
}

TEST(StickBootFiles, TheListTakesTheWindowsBootFolderAndOurLoaderConfiguration) {
    const std::vector<UsbBootFile> files = StickBootFileList(L"C:\\Windows", L"T:\\tools\\waldr");
    ASSERT_EQ(files.size(), 10u);
    auto has = [&](const std::wstring& source, const std::wstring& destination) {
        for (const UsbBootFile& file : files) {
            if (file.source == source && file.destination == destination) return true;
        }
        return false;
    };
    EXPECT_TRUE(has(L"C:\\Windows\\Boot\\PCAT\\bootmgr", L"\\boot\\bootmgr"));
    EXPECT_TRUE(has(L"C:\\Windows\\Boot\\EFI\\bootmgfw.efi", L"\\EFI\\Boot\\bootx64.efi"));
    EXPECT_TRUE(has(L"C:\\Windows\\Boot\\DVD\\PCAT\\boot.sdi", L"\\boot\\boot.sdi"));
    EXPECT_TRUE(has(L"C:\\Windows\\Boot\\Fonts\\chs_boot.ttf", L"\\EFI\\Microsoft\\Boot\\Fonts\\chs_boot.ttf"));
    EXPECT_TRUE(has(L"T:\\tools\\waldr", L"\\waldr"));
}

TEST(StickBootFiles, AMissingFileIsNamedBeforeAnythingHappens) {
    TempFolder folder;
    const std::vector<UsbBootFile> files = WriteStandIns(folder);
    EXPECT_EQ(FirstMissingBootFile(files), L"");
    const std::wstring loader = folder / L"win\\Boot\\EFI\\bootmgfw.efi";
    DeleteFileW(loader.c_str());
    EXPECT_EQ(FirstMissingBootFile(files), loader);
}

TEST(StickBootFiles, ReadBackFindsACopyWithOtherBytes) {
    TempFolder folder;
    const std::vector<UsbBootFile> files = WriteStandIns(folder);
    for (const UsbBootFile& file : files) folder.Write(L"stick" + file.destination, ReadBytes(file.source));
    const std::wstring stick = folder / L"stick";
    EXPECT_EQ(FirstCopyThatDiffers(files, stick), L"");
    // Other bytes of the same length, then a copy that is not there.
    const std::string original = ReadBytes(stick + L"\\boot\\bootmgr");
    std::string changed = original;
    changed.back() ^= 1;
    folder.Write(L"stick\\boot\\bootmgr", changed);
    EXPECT_EQ(FirstCopyThatDiffers(files, stick), stick + L"\\boot\\bootmgr");
    DeleteFileW((stick + L"\\boot\\bootmgr").c_str());
    EXPECT_EQ(FirstCopyThatDiffers(files, stick), stick + L"\\boot\\bootmgr");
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
    // Each store: every later run names its own file, the ramdisk of \boot\tkhpe.wim on the device
    // the stick started from, the firmware's loader, and the entry is the default.
    for (std::size_t i = 1; i < uefiStore; ++i) EXPECT_EQ(arguments[i].rfind(L"/store F:\\boot\\bcd ", 0), 0u) << arguments[i];
    for (std::size_t i = uefiStore + 1; i < arguments.size(); ++i)
        EXPECT_EQ(arguments[i].rfind(L"/store F:\\efi\\microsoft\\boot\\bcd ", 0), 0u) << arguments[i];
    for (const auto& [from, to, loader] : {std::tuple{std::size_t{0}, uefiStore, L"winload.exe"},
                                           std::tuple{uefiStore, arguments.size(), L"winload.efi"}}) {
        EXPECT_TRUE(has(from, to, L" osdevice ramdisk=[boot]\\boot\\tkhpe.wim,{"));
        EXPECT_TRUE(has(from, to, L" device ramdisk=[boot]\\boot\\tkhpe.wim,{"));
        EXPECT_TRUE(has(from, to, L" ramdisksdipath \\boot\\boot.sdi"));
        EXPECT_TRUE(has(from, to, L" ramdisksdidevice boot"));
        EXPECT_TRUE(has(from, to, L" {bootmgr} device boot"));
        EXPECT_TRUE(has(from, to, L" winpe yes"));
        EXPECT_TRUE(has(from, to, loader));
        EXPECT_TRUE(has(from, to, L" /default {"));
    }
    EXPECT_FALSE(has(0, uefiStore, L"winload.efi"));

    // The runs stop at the first that fails.
    std::vector<std::wstring> runs;
    EXPECT_TRUE(MakeStickBootStores([&](const std::wstring& a) { runs.push_back(a); return 0; }, L"F:", L"tk"));
    EXPECT_EQ(runs.size(), arguments.size());
    runs.clear();
    EXPECT_FALSE(MakeStickBootStores([&](const std::wstring& a) { runs.push_back(a); return runs.size() == 3 ? 1 : 0; },
                                     L"F:", L"tk"));
    EXPECT_EQ(runs.size(), 3u);
}

}  // namespace
