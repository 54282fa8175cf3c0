// Extraction of 7z archives through the 7-Zip library built for the program: real archives made by
// 7zz at build time, taken from memory as the program takes its tools package.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/ResourceP7z.h"
#include "catalog/SevenZipExtract.h"
#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/ResourceFile.h"
#include "foundation/ResourceKey.h"
#include "foundation/TextUtils.h"
#include "texts/resources_texts.h"

namespace {

// Tests 7z extraction through an archive library that SetUp takes from the program's resources,
// deciphers and writes into a fresh temporary folder. Each test opens a fixture archive from
// memory with Open, extracts it through ArchiveContext into the out subfolder, and checks the
// contents, attributes, times and result codes. TearDown must close the context before deleting
// the folder, because the loaded library file lives inside it. The last two tests cover the
// enciphered tools package and CResourceP7z, which pairs a library path with the package bytes.
constexpr UINT kToolsPackage = 145;
constexpr UINT kArchiveLibrary = 156;
// Resource ids of the fixture archives: a file tree, an encrypted archive, one whose item has no
// path, and two whose items point outside the target folder.
constexpr UINT kTree = 301, kEncrypted = 302, kNoName = 303, kClimbing = 304, kRooted = 305;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, because the
// iterators see no characters.
std::string ReadText(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A tool resource of this program, deciphered as the program does.
bool LoadToolResource(CResourceDecrypt& resource, UINT id, const char* keyLiteral) {
    return resource.LoadAndDecipher(nullptr, id, L"BINARY", ResourceKey(RevealLiteralW(keyLiteral)));
}

// Truncates, so a longer file already there is fully replaced; used to plant targets that
// extraction must overwrite.
void WriteText(const std::wstring& path, const std::string& text) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out << text;
}

// A fresh folder under the temporary folder holding the library; everything inside goes at the end.
class SevenZip : public ::testing::Test {
protected:
    // The random name keeps runs apart; the library stream closes when SetUp returns, so the file
    // is complete before any test loads it.
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        root = std::wstring(temp) + L"t7z-" + RandomName();
        ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
        output = root + L"\\out";
        library = root + L"\\archive.dll";
        CResourceDecrypt dll;
        ASSERT_TRUE(LoadToolResource(dll, kArchiveLibrary, lit::ResToolsLibraryKey));
        std::ofstream out(std::filesystem::path(library), std::ios::binary);
        out.write(reinterpret_cast<const char*>(dll.Data()), static_cast<std::streamsize>(dll.Size()));
    }
    void TearDown() override {
        context.Close();  // frees the library before its file goes
        DeleteTree(root);
    }

    // Loads the library and opens fixture `id` from memory (kept in `archive`).
    void Open(UINT id) {
        // Each step returns 0 on success, and the library must be loaded before the archive is
        // opened from the bytes held by the member.
        ASSERT_TRUE(archive.LoadFromResource(nullptr, id, L"BINARY"));
        ASSERT_EQ(context.LoadArchiveLibrary(library), 0);
        ASSERT_EQ(context.OpenFromMemory(archive.Data(), archive.Size()), 0);
    }

    std::wstring root, output, library;
    CResourceFile archive;
    ArchiveContext context;
};

TEST_F(SevenZip, LibraryErrors) {
    // A missing file gives 1 and a module without the creation function gives 2; with no library
    // loaded, extraction reports kExtractFailed.
    EXPECT_EQ(context.LoadArchiveLibrary(root + L"\\missing.dll"), 1);
    EXPECT_EQ(context.LoadArchiveLibrary(L"kernel32.dll"), 2);  // no creation function
    EXPECT_EQ(context.ExtractAll(output), kExtractFailed);

    ASSERT_EQ(context.LoadArchiveLibrary(library), 0);
    const char block[] = "this is no archive at all";
    // An empty or null block gives 1, while bytes that are not an archive give 2.
    EXPECT_EQ(context.OpenFromMemory(block, 0), 1);
    EXPECT_EQ(context.OpenFromMemory(nullptr, 10), 1);
    EXPECT_EQ(context.OpenFromMemory(block, sizeof(block)), 2);
}

TEST_F(SevenZip, ExtractsTreeWithAttributesAndTimes) {
    Open(kTree);
    ASSERT_TRUE(CreateDirectoryW(output.c_str(), nullptr));
    ASSERT_EQ(context.ExtractAll(output), kExtractDone);  // no trailing backslash

    EXPECT_EQ(ReadText(output + L"\\top.txt"), "top level\n");
    EXPECT_EQ(ReadText(output + L"\\nested\\deeper\\file.txt"), "deep file\n");
    EXPECT_TRUE(IsFolder(output + L"\\nested\\deeper"));
    EXPECT_TRUE(GetFileAttributesW((output + L"\\readonly.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(GetFileAttributesW((output + L"\\top.txt").c_str()) & FILE_ATTRIBUTE_READONLY);

    // The stored time is checked in UTC, because FileTimeToSystemTime does no time-zone
    // conversion.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW((output + L"\\nested\\deeper\\file.txt").c_str(), GetFileExInfoStandard, &data));
    SYSTEMTIME written{};
    FileTimeToSystemTime(&data.ftLastWriteTime, &written);
    EXPECT_EQ(written.wYear, 2021);
    EXPECT_EQ(written.wMonth, 6);
    EXPECT_EQ(written.wDay, 15);
    EXPECT_EQ(written.wHour, 12);
    EXPECT_EQ(written.wMinute, 34);
    EXPECT_EQ(written.wSecond, 56);
}

TEST_F(SevenZip, ReplacesExistingAndReadOnlyTargets) {
    Open(kTree);
    ASSERT_TRUE(CreateDirectoryW(output.c_str(), nullptr));
    // The planted content is longer than the new content, so any leftover tail would show if the
    // target were not replaced whole.
    WriteText(output + L"\\top.txt", "old content that is longer than the new one\n");
    WriteText(output + L"\\readonly.txt", "old\n");
    SetFileAttributesW((output + L"\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);

    ASSERT_EQ(context.ExtractAll(output + L"\\"), kExtractDone);
    EXPECT_EQ(ReadText(output + L"\\top.txt"), "top level\n");
    EXPECT_EQ(ReadText(output + L"\\readonly.txt"), "read only\n");
}

TEST_F(SevenZip, LockedTargetStopsWithCodeOne) {
    Open(kTree);
    ASSERT_TRUE(CreateDirectoryW(output.c_str(), nullptr));
    WriteText(output + L"\\top.txt", "in use\n");
    // Share mode 0 denies every other open, so extraction cannot replace the file and stops with
    // kExtractCannotRemove, leaving the old content.
    HANDLE locked = CreateFileW((output + L"\\top.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    EXPECT_EQ(context.ExtractAll(output), kExtractCannotRemove);
    CloseHandle(locked);
    EXPECT_EQ(ReadText(output + L"\\top.txt"), "in use\n");
}

TEST_F(SevenZip, DamagedItemFailsTheExtractionAndLeavesNoFile) {
    ASSERT_TRUE(archive.LoadFromResource(nullptr, kTree, L"BINARY"));
    std::vector<std::uint8_t> damaged = archive.CopyOut();
    damaged.resize(archive.Size());
    damaged[40] ^= 0x55;  // inside the packed data, after the 32-byte signature header
    ASSERT_EQ(context.LoadArchiveLibrary(library), 0);
    ASSERT_EQ(context.OpenFromMemory(damaged.data(), damaged.size()), 0);
    ASSERT_TRUE(CreateDirectoryW(output.c_str(), nullptr));
    EXPECT_EQ(context.ExtractAll(output), kExtractFailed);
    std::vector<_File_PATH_INFO> files;
    // Items written before the damage was hit may remain; only whole known contents pass, so a
    // partly written file fails the test.
    FindFilesRecursive(output, files);
    for (const auto& file : files) {
        // Whatever is left came out whole.
        const std::string text = ReadText(file.path);
        EXPECT_TRUE(text == "top level\n" || text == "deep file\n" || text == "read only\n") << text;
    }
}

TEST_F(SevenZip, EncryptedArchiveGivesCodeThree) {
    Open(kEncrypted);
    EXPECT_EQ(context.ExtractAll(output), kExtractNeedsPassword);
}

TEST_F(SevenZip, ItemWithoutPathLandsAsContent) {
    Open(kNoName);
    ASSERT_TRUE(CreateDirectoryW(output.c_str(), nullptr));
    ASSERT_EQ(context.ExtractAll(output), kExtractDone);
    // An item without a name is written under the fixed name [Content].
    EXPECT_EQ(ReadText(output + L"\\[Content]"), "unnamed content\n");
}

TEST_F(SevenZip, ItemsOutsideTheFolderAreRefused) {
    // Closing before each Open gives the second fixture a fresh context; both the folder above the
    // target and the target itself are checked for the escaping file.
    for (UINT id : {kClimbing, kRooted}) {
        SCOPED_TRACE(id);
        context.Close();
        Open(id);
        EXPECT_EQ(context.ExtractAll(output), kExtractUnsafePath);
        EXPECT_FALSE(PathExists(root + L"\\escape.txt"));
        EXPECT_FALSE(PathExists(output + L"\\escape.txt"));
    }
}

TEST_F(SevenZip, ToolResourcesAreStoredEnciphered) {
    const auto startsWith = [](const CResourceFile& resource, const char* magic, std::size_t length) {
        return resource.Size() >= length && std::memcmp(resource.Data(), magic, length) == 0;
    };
    CResourceDecrypt library, package;
    // The raw stored bytes must not begin with the expected headers; after deciphering with each
    // key, both resources must begin with them.
    ASSERT_TRUE(library.LoadFromResource(nullptr, kArchiveLibrary, L"BINARY"));
    ASSERT_TRUE(package.LoadFromResource(nullptr, kToolsPackage, L"BINARY"));
    EXPECT_FALSE(startsWith(library, "MZ", 2));
    EXPECT_FALSE(startsWith(package, "7z\xBC\xAF", 4));
    ASSERT_TRUE(LoadToolResource(library, kArchiveLibrary, lit::ResToolsLibraryKey));
    ASSERT_TRUE(LoadToolResource(package, kToolsPackage, lit::ResToolsPackageKey));
    EXPECT_TRUE(startsWith(library, "MZ", 2));
    EXPECT_TRUE(startsWith(package, "7z\xBC\xAF", 4));
}

TEST_F(SevenZip, ToolsPackageUnpacksFromTheProgramResource) {
    CResourceDecrypt packageBytes;
    ASSERT_TRUE(LoadToolResource(packageBytes, kToolsPackage, lit::ResToolsPackageKey));
    // The deciphered bytes are handed over by Detach and extracted with the library written in
    // SetUp.
    CResourceP7z package(library);
    package.Attach(packageBytes.Detach());
    EXPECT_EQ(package.ExtractAll(output), kExtractDone);
    EXPECT_EQ(ReadText(output + L"\\tools\\version.txt").rfind("Tarvik tools ", 0), 0u);

    // A valid package fails as a whole with kExtractFailed when its library path does not exist.
    CResourceP7z unusable(root + L"\\missing.dll");
    unusable.Attach(package.CopyOut());
    EXPECT_EQ(unusable.ExtractAll(output), kExtractFailed);
}

}  // namespace
