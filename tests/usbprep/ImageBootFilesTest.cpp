// The stick's boot files out of the installer-environment image, through the program's 7-Zip library:
// WIM and ISO images made by Debian's wimtools and xorriso at build time (make_boot_image_fixtures.sh).
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/ProtectedLiteral.h"
#include "foundation/ResourceFile.h"
#include "foundation/ResourceKey.h"
#include "framework/TextConvert.h"
#include "tests/foundation/TempFolder.h"
#include "texts/resources_texts.h"
#include "usbprep/ImageBootFiles.h"
#include "usbprep/StickBootFiles.h"

namespace {

constexpr UINT kArchiveLibrary = 156;
constexpr UINT kTwoImagesWim = 311, kX86Wim = 312, kNoSdiWim = 313, kDiscIso = 314;

std::string ReadText(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ImageBootFiles : public ::testing::Test {
protected:
    void SetUp() override {
        CResourceDecrypt dll;
        ASSERT_TRUE(dll.LoadAndDecipher(nullptr, kArchiveLibrary, L"BINARY",
                                        ResourceKey(RevealLiteralW(lit::ResToolsLibraryKey))));
        library = folder.Write(L"archive.dll", std::string(reinterpret_cast<const char*>(dll.Data()), dll.Size()));
        waldr = folder.Write(L"tools\\waldr", "waldr");
    }
    // Writes fixture `id` as `name`; skips when the image tools were missing at build time.
    std::wstring Fixture(UINT id, const std::wstring& name) {
        CResourceFile image;
        if (!image.LoadFromResource(nullptr, id, L"BINARY") || image.Size() < 64) return {};
        return folder.Write(name, std::string(reinterpret_cast<const char*>(image.Data()), image.Size()));
    }
    // The text of the file the list takes to `destination`; "(none)" when the list has no such file.
    static std::string SourceText(const std::vector<UsbBootFile>& files, const std::wstring& destination) {
        for (const UsbBootFile& file : files) {
            if (_wcsicmp(file.destination.c_str(), destination.c_str()) == 0) return ReadText(file.source);
        }
        return "(none)";
    }

    TempFolder folder;
    std::wstring library, waldr;
};

TEST_F(ImageBootFiles, ASystemImageGivesItsFirstImagesBootFolder) {
    const std::wstring image = Fixture(kTwoImagesWim, L"pe.wim");
    if (image.empty()) GTEST_SKIP() << "wimtools and xorriso were not installed at build time (scripts/setup-deps.sh)";
    const std::vector<UsbBootFile> files = ImageStickBootFiles(library, image, folder / L"out", waldr);
    ASSERT_FALSE(files.empty());
    // Stick place → the text the fixture wrote into the image's file.
    const struct {
        const wchar_t* destination;
        const char* text;
    } expected[] = {
        {L"\\boot\\bootmgr", "image-1 PCAT/bootmgr\n"},
        {L"\\boot\\boot.sdi", "image-1 DVD/PCAT/boot.sdi\n"},
        {L"\\Boot\\Fonts\\chs_boot.ttf", "image-1 Fonts/chs_boot.ttf\n"},
        {L"\\EFI\\Microsoft\\Boot\\Fonts\\wgl4_boot.ttf", "image-1 Fonts/wgl4_boot.ttf\n"},
        // No zh-CN resources in this image: the en-US ones.
        {L"\\Boot\\en-US\\bootmgr.exe.mui", "image-1 PCAT/en-US/bootmgr.exe.mui\n"},
        {L"\\EFI\\Boot\\en-US\\bootx64.efi.mui", "image-1 EFI/en-US/bootmgfw.efi.mui\n"},
        {L"\\waldr", "waldr"},
    };
    for (const auto& file : expected) EXPECT_EQ(file.text, SourceText(files, file.destination)) << WideToUtf8(file.destination);
    EXPECT_EQ(L"", FirstBootFileWithoutUefiX64(files));
    EXPECT_EQ(L"", FirstMissingBootFile(files));
    EXPECT_NE(std::string::npos, SourceText(files, L"\\EFI\\Boot\\bootx64.efi").find("image-1"));
}

TEST_F(ImageBootFiles, AnInstallerDiscGivesItsRootFiles) {
    const std::wstring image = Fixture(kDiscIso, L"pe.iso");
    if (image.empty()) GTEST_SKIP() << "wimtools and xorriso were not installed at build time (scripts/setup-deps.sh)";
    const std::vector<UsbBootFile> files = ImageStickBootFiles(library, image, folder / L"out", waldr);
    ASSERT_FALSE(files.empty());
    EXPECT_EQ("disc bootmgr\n", SourceText(files, L"\\boot\\bootmgr"));
    EXPECT_EQ("disc boot/boot.sdi\n", SourceText(files, L"\\boot\\boot.sdi"));
    EXPECT_EQ("disc boot/fonts/chs_boot.ttf\n", SourceText(files, L"\\EFI\\Microsoft\\Boot\\Fonts\\chs_boot.ttf"));
    EXPECT_EQ("disc boot/zh-cn/bootmgr.exe.mui\n", SourceText(files, L"\\Boot\\zh-CN\\bootmgr.exe.mui"));
    EXPECT_EQ("disc efi/boot/zh-cn/bootx64.efi.mui\n", SourceText(files, L"\\EFI\\Boot\\zh-CN\\bootx64.efi.mui"));
    EXPECT_EQ(L"", FirstBootFileWithoutUefiX64(files));
}

// An image that cannot give a stick that boots both ways gives nothing: the running Windows' files are
// taken instead (and checked the same way).
TEST_F(ImageBootFiles, AnImageWithoutEveryBootFileOrWithoutAnX64LoaderGivesNone) {
    const struct {
        UINT id;
        const wchar_t* name;
    } cases[] = {{kX86Wim, L"x86.wim"}, {kNoSdiWim, L"nosdi.wim"}};
    for (const auto& c : cases) {
        const std::wstring image = Fixture(c.id, c.name);
        if (image.empty()) GTEST_SKIP() << "wimtools and xorriso were not installed at build time";
        EXPECT_TRUE(ImageStickBootFiles(library, image, folder / L"out", waldr).empty()) << WideToUtf8(c.name);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder / L"out"))) << "left behind";
    }
    // Not an image at all, and no image.
    const std::wstring text = folder.Write(L"plain.wim", std::string(4096, 'x'));
    EXPECT_TRUE(ImageStickBootFiles(library, text, folder / L"out", waldr).empty());
    EXPECT_TRUE(ImageStickBootFiles(library, folder / L"missing.wim", folder / L"out", waldr).empty());
}

}  // namespace
