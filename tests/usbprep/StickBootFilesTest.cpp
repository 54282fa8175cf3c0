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
    // The temp folder holds none of the language resource files, so this list has only the eight
    // base entries, and every source path starts with the temp folder's path.
    const std::vector<UsbBootFile> files = StickBootFileList(folder / L"win", folder / L"tools\\waldr");
    for (const UsbBootFile& file : files) {
        // Each source is cut down to a path relative to the temp folder by dropping the folder
        // path and the separator after it, because Write takes relative names. This relies on
        // every source lying under that folder.
        const std::wstring relative = file.source.substr(folder.Path().size() + 1);
        folder.Write(relative, "stand-in " + std::string(relative.begin(), relative.end()));
    }
    return files;
}

TEST(StickBootFiles, TheListTakesTheWindowsBootFolderAndOurLoaderConfiguration) {
    TempFolder folder;
    const std::wstring w = folder / L"win";
    folder.Write(L"win\\Boot\\PCAT\\zh-CN\\bootmgr.exe.mui", "zh");
    folder.Write(L"win\\Boot\\PCAT\\en-US\\bootmgr.exe.mui", "en");
    folder.Write(L"win\\Boot\\EFI\\en-US\\bootmgfw.efi.mui", "en");
    const std::vector<UsbBootFile> files = StickBootFileList(w, L"T:\\tools\\waldr");
    // Ten is the eight fixed entries plus one language resource each for the PCAT and EFI loaders.
    ASSERT_EQ(files.size(), 10u);
    auto has = [&](const std::vector<UsbBootFile>& list, const std::wstring& source, const std::wstring& destination) {
        for (const UsbBootFile& file : list) {
            if (file.source == source && file.destination == destination) return true;
        }
        return false;
    };
    EXPECT_TRUE(has(files, w + L"\\Boot\\PCAT\\bootmgr", L"\\boot\\bootmgr"));
    EXPECT_TRUE(has(files, w + L"\\Boot\\EFI\\bootmgfw.efi", L"\\EFI\\Boot\\bootx64.efi"));
    EXPECT_TRUE(has(files, w + L"\\Boot\\DVD\\PCAT\\boot.sdi", L"\\boot\\boot.sdi"));
    EXPECT_TRUE(has(files, w + L"\\Boot\\Fonts\\chs_boot.ttf", L"\\EFI\\Microsoft\\Boot\\Fonts\\chs_boot.ttf"));
    EXPECT_TRUE(has(files, L"T:\\tools\\waldr", L"\\waldr"));
    // Language resources: zh-CN where the folder has it, else en-US.
    EXPECT_TRUE(has(files, w + L"\\Boot\\PCAT\\zh-CN\\bootmgr.exe.mui", L"\\Boot\\zh-CN\\bootmgr.exe.mui"));
    // The EFI folder has only en-US, so it falls back to that, while PCAT above picks zh-CN
    // because both are present.
    EXPECT_TRUE(has(files, w + L"\\Boot\\EFI\\en-US\\bootmgfw.efi.mui", L"\\EFI\\Boot\\en-US\\bootx64.efi.mui"));
    // Neither: the loaders go without them.
    const std::vector<UsbBootFile> bare = StickBootFileList(folder / L"bare", L"T:\\tools\\waldr");
    EXPECT_EQ(bare.size(), 8u);
    for (const UsbBootFile& file : bare) EXPECT_EQ(file.destination.find(L".mui"), std::wstring::npos);
}

// \EFI\Boot\bootx64.efi must be an x64 program: a 32-bit Windows' loader would make a stick that
// does not start by UEFI, and that is said before anything is erased.
TEST(StickBootFiles, TheUefiLoaderMustBeAnX64Program) {
    TempFolder folder;
    // A PE header with `machine`, then some bytes.
    const auto pe = [&](const std::wstring& name, unsigned short machine) {
        // The first 0x40 bytes are a zeroed DOS header, and only the 'MZ' signature and the header
        // offset are filled in.
        std::string bytes(0x40, '\0');
        bytes[0] = 'M';
        bytes[1] = 'Z';
        // The 32-bit offset at 0x3C points to byte 0x40, where the PE signature is appended. Only
        // its low byte is set because the upper three stay zero.
        bytes[0x3C] = 0x40;
        bytes += std::string("PE\0\0", 4);
        // The two-byte machine field follows the signature in little-endian order. For 0x8664,
        // that gives 0x64 and then 0x86.
        bytes += static_cast<char>(machine & 0xFF);
        bytes += static_cast<char>(machine >> 8);
        // The padding keeps the file longer than the header, so a reader that wants more than the
        // machine field does not run off the end.
        bytes += std::string(200, 'x');
        return folder.Write(name, bytes);
    };
    EXPECT_EQ(PeMachine(pe(L"x64.efi", 0x8664)), 0x8664);
    EXPECT_EQ(PeMachine(pe(L"ia32.efi", 0x014C)), 0x014C);
    // A file without the MZ signature and a file that does not exist both give machine 0.
    EXPECT_EQ(PeMachine(folder.Write(L"text.efi", "FAKE STAND-IN")), 0);
    EXPECT_EQ(PeMachine(folder / L"missing.efi"), 0);

    const std::wstring uefi = L"\\EFI\\Boot\\bootx64.efi";
    // An empty result means every entry passed.
    EXPECT_EQ(FirstBootFileWithoutUefiX64({{folder / L"x64.efi", uefi}}), L"");
    // A non-x64 or unreadable loader gives back the source path of that entry.
    EXPECT_EQ(FirstBootFileWithoutUefiX64({{folder / L"ia32.efi", uefi}}), folder / L"ia32.efi");
    EXPECT_EQ(FirstBootFileWithoutUefiX64({{folder / L"text.efi", uefi}}), folder / L"text.efi");
    // Only entries whose destination is the UEFI loader path are checked, so the same ia32 file is
    // accepted anywhere else.
    EXPECT_EQ(FirstBootFileWithoutUefiX64({{folder / L"ia32.efi", L"\\boot\\other"}}), L"");

    // The whole step: a 32-bit Windows boot folder stops it before any tool runs.
    class CountingHost : public UsbPreparationHost {
    public:
        int runs = 0;
        std::vector<std::wstring> problems;
        // The comma operator counts the run and still reports exit code 0.
        int RunTool(Tool, const std::wstring&) override { return ++runs, 0; }
        void Pause(DWORD) override {}
        void Status(const std::wstring&) override {}
        void Diagnostic(const std::wstring&) override {}
        bool FindLetterByKey(const std::wstring&, std::wstring&, bool) override { return false; }
        void LastLetterOfDisk(DWORD, int& count, std::wstring&) override { count = 0; }
        bool CopyEntry(int, const std::wstring&) override { return false; }
        bool CopyAddOn(const std::wstring&) override { return false; }
        bool CopyBootFile(const std::wstring&, const std::wstring&) override { return false; }
        bool LabelVolume(const std::wstring&, const std::wstring&) override { return false; }
        bool MakeBootStores(const std::wstring&) override { return false; }
        void Problem(const std::wstring& text) override { problems.push_back(text); }
    } host;
    std::wstring target;
    // Default input is enough here: the boot-file check rejects the list before any tool or disk
    // setting is used.
    EXPECT_FALSE(PrepareUsbDisk(UsbPreparationInput{}, {{folder / L"ia32.efi", uefi}}, host, target));
    EXPECT_EQ(host.runs, 0);
    ASSERT_EQ(host.problems.size(), 1u);
    EXPECT_NE(host.problems[0].find(L"UEFI"), std::wstring::npos);
    // The problem text names both the UEFI requirement and the path of the offending file.
    EXPECT_NE(host.problems[0].find(folder / L"ia32.efi"), std::wstring::npos);
}

TEST(StickBootFiles, AMissingFileIsNamedBeforeAnythingHappens) {
    TempFolder folder;
    const std::vector<UsbBootFile> files = WriteStandIns(folder);
    EXPECT_EQ(FirstMissingBootFile(files), L"");
    const std::wstring loader = folder / L"win\\Boot\\EFI\\bootmgfw.efi";
    // Deleting the UEFI loader's source after the list was built shows that the check looks at the
    // disk each time it is called.
    DeleteFileW(loader.c_str());
    EXPECT_EQ(FirstMissingBootFile(files), loader);
}

TEST(StickBootFiles, ReadBackFindsACopyWithOtherBytes) {
    TempFolder folder;
    const std::vector<UsbBootFile> files = WriteStandIns(folder);
    // The copies are mirrored into a "stick" folder under each destination path, so the read-back
    // starts with identical bytes.
    for (const UsbBootFile& file : files) folder.Write(L"stick" + file.destination, ReadBytes(file.source));
    const std::wstring stick = folder / L"stick";
    EXPECT_EQ(FirstCopyThatDiffers(files, stick), L"");
    // Other bytes of the same length, then a copy that is not there.
    const std::string original = ReadBytes(stick + L"\\boot\\bootmgr");
    std::string changed = original;
    // Flipping the lowest bit of the last byte keeps the length the same, so only a comparison of
    // the content can catch it.
    changed.back() ^= 1;
    folder.Write(L"stick\\boot\\bootmgr", changed);
    EXPECT_EQ(FirstCopyThatDiffers(files, stick), stick + L"\\boot\\bootmgr");
    DeleteFileW((stick + L"\\boot\\bootmgr").c_str());
    // A copy that is missing on the stick is reported the same way as one with other bytes.
    EXPECT_EQ(FirstCopyThatDiffers(files, stick), stick + L"\\boot\\bootmgr");
}

TEST(StickBootFiles, BootStoresStartThePeImageFromARamdisk) {
    const std::vector<std::wstring> arguments = StickBootStoreArguments(L"F:", L"tk");
    ASSERT_FALSE(arguments.empty());
    // The first run creates the BIOS store under \boot.
    EXPECT_EQ(arguments.front(), L"/createstore F:\\boot\\bcd");
    std::size_t uefiStore = 0;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // If the UEFI store is never created, uefiStore stays 0. Index 0 is the BIOS store, so the
        // ASSERT_GT below also covers that case.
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
    // Each range includes its own createstore run and ends where the next store begins.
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
    // The UEFI loader name must not leak into the BIOS store's runs.
    EXPECT_FALSE(has(0, uefiStore, L"winload.efi"));

    // The runs stop at the first that fails.
    std::vector<std::wstring> runs;
    // The callback's return value is the tool's exit code, and 0 counts as success, so every
    // prepared argument is run exactly once.
    EXPECT_TRUE(MakeStickBootStores([&](const std::wstring& a) { runs.push_back(a); return 0; }, L"F:", L"tk"));
    EXPECT_EQ(runs.size(), arguments.size());
    runs.clear();
    // The third run returns 1, so the result is false and no fourth run happens.
    EXPECT_FALSE(MakeStickBootStores([&](const std::wstring& a) { runs.push_back(a); return runs.size() == 3 ? 1 : 0; },
                                     L"F:", L"tk"));
    EXPECT_EQ(runs.size(), 3u);
}

}  // namespace
