// The runtime environment's built-in resources: the tools folder and its unpacking from this test
// program's own resources, the skin archive and configuration, the built-in installer-environment
// list and the catalogue addresses.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/TarvikApp.h"
#include "foundation/FileUtils.h"
#include "foundation/ResourceArchive.h"
#include "framework/GdiplusSession.h"
#include "framework/Handles.h"
#include "framework/TextConvert.h"

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::wstring LastComponent(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

bool IsRandomName(const std::wstring& name) {
    if (name.size() != 10) return false;
    for (wchar_t c : name) {
        if (!iswalnum(c)) return false;
    }
    return true;
}

// Sets an environment variable for one scope.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
        wchar_t old[MAX_PATH] = {};
        had_ = GetEnvironmentVariableW(name, old, MAX_PATH) > 0;
        old_ = old;
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedVariable() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }

private:
    const wchar_t* name_;
    std::wstring old_;
    bool had_ = false;
};

// An application object whose tools folder goes when the test ends.
class Environment : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_TRUE(app.WaitForTools(60000));
        if (!app.toolsDir.empty()) DeleteTree(app.toolsDir);
    }
    CTarvikApp app;
};

TEST_F(Environment, UnpacksToolsAndReadsTheBuiltInConfiguration) {
    const auto started = std::chrono::steady_clock::now();
    app.PrepareEnvironment();
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    EXPECT_EQ(app.toolsDir.rfind(temp, 0), 0u) << WideToUtf8(app.toolsDir);
    EXPECT_TRUE(IsRandomName(LastComponent(app.toolsDir)));

    ASSERT_TRUE(app.WaitForToolsReady(60000));
    const auto unpacked = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("tools unpacked in %lld ms\n", static_cast<long long>(unpacked.count()));
    EXPECT_TRUE(PathExists(app.toolsDir + L"\\tools\\version.txt"));
    // Only the package's content stays: the extraction library is gone.
    std::vector<_File_PATH_INFO> files;
    FindFilesRecursive(app.toolsDir, files);
    // tools\version.txt, the download engine, the USB maker's two disk tools, GRUB's boot.img and
    // core.img and tools\waldr
    EXPECT_EQ(files.size(), 7u);

    EXPECT_EQ(app.workDirName, L"TVOS");
    EXPECT_EQ(app.peFilePrefix, L"tvk");
    EXPECT_EQ(app.bootTitle, L"Tarvik PE");
    EXPECT_EQ(app.contactInfo, L"support@tarvik.net");

    EXPECT_FALSE(ReadArchiveFile(L"res\\oeminfo").empty());
    EXPECT_TRUE(ReadArchiveFile(L"missing.png").empty());
    EXPECT_TRUE(ReadArchiveFile(L"res/").empty());
    GdiplusSession gdiplus;
    const auto logo = LoadArchiveImage(L"LOGO.png");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->GetLastStatus(), Gdiplus::Ok);
    EXPECT_FALSE(LoadArchiveImage(L"missing.png"));

    app.DecipherCatalogueUrls();
    EXPECT_EQ(app.catalogueUrls[0], Utf8ToWide(TARVIK_TEST_ADDRESS_1));
    EXPECT_EQ(app.catalogueUrls[1], Utf8ToWide(TARVIK_TEST_ADDRESS_2));
}

TEST_F(Environment, UnusableTemporaryFolderMovesToolsUnderTheProgramFolder) {
    // A file where the temporary folder should be: no folder can be made below it.
    const std::wstring blocker = app.programDir + L"\\not-a-folder.tmp";
    std::ofstream(std::filesystem::path(blocker)) << "file";
    {
        ScopedVariable tmp(L"TMP", blocker);
        ScopedVariable temp(L"TEMP", blocker);
        app.PrepareEnvironment();
    }
    // Below the program folder, in a folder of its own there.
    EXPECT_EQ(app.toolsDir.rfind(app.programDir + L"\\", 0), 0u) << WideToUtf8(app.toolsDir);
    const std::wstring fallback = ParentFolder(app.toolsDir);
    EXPECT_GT(fallback.size(), app.programDir.size()) << WideToUtf8(app.toolsDir);
    EXPECT_TRUE(IsRandomName(LastComponent(app.toolsDir)));
    EXPECT_TRUE(IsFolder(app.toolsDir));
    ASSERT_TRUE(app.WaitForToolsReady(60000));
    EXPECT_TRUE(PathExists(app.toolsDir + L"\\tools\\version.txt"));
    DeleteTree(app.toolsDir);
    RemoveDirectoryW(fallback.c_str());
    DeleteFileW(blocker.c_str());
}

TEST_F(Environment, ConfigurationEncodingsAndMissingKeys) {
    const std::string full =
        "[info]\r\nOemDirName=DIR\r\nOemPrefix=pre\r\nOemshortPrefix=sp\r\nusblablenormal=LABEL\r\n"
        "usblableshort=LBL\r\nfaqlink=https://faq\r\nhomepagelink=https://home\r\nFlagMarkstr=MARK\r\n"
        "PersonalKey=abcdef\r\nWorldKey=ghijkl\r\nPeboottitle=Boot\r\nqqinfo=contact\r\n";

    // A missing key gets a random name; the others keep their values.
    std::string withoutPrefix = full;
    withoutPrefix.erase(withoutPrefix.find("OemPrefix=pre\r\n"), 15);
    app.ApplyConfiguration(Bytes(withoutPrefix));
    EXPECT_TRUE(IsRandomName(app.peFilePrefix)) << WideToUtf8(app.peFilePrefix);
    EXPECT_EQ(app.workDirName, L"DIR");
    EXPECT_EQ(app.contactInfo, L"contact");

    // Keys outside the section do not count.
    app.ApplyConfiguration(Bytes("[other]\r\nOemDirName=NO\r\n" + full));
    EXPECT_EQ(app.workDirName, L"DIR");

    // UTF-8 with its mark; without the mark, well-formed UTF-8 is still UTF-8.
    const std::string chinese = "\xE7\xB3\xBB\xE7\xBB\x9F";  // 系统
    app.ApplyConfiguration(Bytes("\xEF\xBB\xBF[info]\r\nPeboottitle=" + chinese + "\r\n"));
    EXPECT_EQ(app.bootTitle, L"\u7CFB\u7EDF");
    EXPECT_TRUE(IsRandomName(app.workDirName));
    app.ApplyConfiguration(Bytes("[info]\nPeboottitle=" + chinese + "\n"));
    EXPECT_EQ(app.bootTitle, L"\u7CFB\u7EDF");

    // Anything else is the ANSI code page (936 on our users' machines; "重装" there is no UTF-8).
    const std::string ansi = WideToAnsi(L"\u91CD\u88C5");
    app.ApplyConfiguration(Bytes("[info]\r\nPeboottitle=" + ansi + "\r\n"));
    EXPECT_EQ(app.bootTitle, AnsiToWide(ansi));

    // UTF-16 with its mark.
    const std::wstring wide = L"[info]\r\nPeboottitle=\u7CFB\u7EDF\r\n";
    std::vector<std::uint8_t> utf16 = {0xFF, 0xFE};
    for (wchar_t c : wide) {
        utf16.push_back(static_cast<std::uint8_t>(c & 0xFF));
        utf16.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    app.ApplyConfiguration(utf16);
    EXPECT_EQ(app.bootTitle, L"\u7CFB\u7EDF");

    // No configuration at all: every value random.
    app.ApplyConfiguration({});
    EXPECT_TRUE(IsRandomName(app.workDirName));
    EXPECT_TRUE(IsRandomName(app.contactInfo));
    EXPECT_NE(app.workDirName, app.contactInfo);
}

TEST_F(Environment, BuiltInPeListFollowsTheCatalogueEntries) {
    app.peFilePrefix = L"tvk";
    COnlinefileinfo fromCatalogue;
    fromCatalogue.id = L"catalogue";
    app.peEntries.push_back(fromCatalogue);
    app.BuildBuiltinPeList();
    ASSERT_EQ(app.peEntries.size(), 4u);
    EXPECT_EQ(app.peEntries[0].id, L"catalogue");
    const wchar_t* ids[] = {L"tvk7pe", L"tvk8pe", L"tvk10pe"};
    for (int i = 0; i < 3; ++i) {
        const COnlinefileinfo& entry = app.peEntries[1 + i];
        EXPECT_EQ(entry.id, ids[i]);
        // The file name is the identifier with an extension.
        EXPECT_EQ(entry.fileName.rfind(std::wstring(ids[i]) + L".", 0), 0u) << WideToUtf8(entry.fileName);
        EXPECT_GT(entry.fileName.size(), std::wstring(ids[i]).size() + 1);
        EXPECT_EQ(entry.title, app.peEntries[1].title);
        EXPECT_EQ(entry.handOffValue, 1);
        EXPECT_EQ(entry.dependencyIndex, -1);
        EXPECT_EQ(entry.requiredForUsb, 1);
    }
}

TEST(ToolsUnpacking, AStopRequestedBeforeItEndsLeavesNoToolsAndSaysSo) {
    CTarvikApp app;
    app.RequestStop();
    app.PrepareEnvironment();
    ASSERT_TRUE(app.WaitForTools(60000));
    EXPECT_FALSE(app.WaitForToolsReady(0));
    EXPECT_FALSE(PathExists(app.toolsDir + L"\\tools\\version.txt"));
    std::vector<_File_PATH_INFO> files;
    FindFilesRecursive(app.toolsDir, files);
    EXPECT_TRUE(files.empty());  // the extraction library is gone too
    app.ExitInstance();
    EXPECT_FALSE(PathExists(app.toolsDir));
}

// The unpacking works on its own copy of what it needs: the application object may go first.
TEST(ToolsUnpacking, GoesOnAfterTheApplicationObjectIsGone) {
    std::wstring toolsDir;
    UniqueHandle thread;
    {
        CTarvikApp app;
        app.PrepareEnvironment();
        toolsDir = app.toolsDir;
        HANDLE duplicate = nullptr;
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), app.unpackThread.Get(), GetCurrentProcess(), &duplicate,
                                    SYNCHRONIZE, FALSE, 0));
        thread.Reset(duplicate);
    }  // destroyed without ExitInstance, while the unpacking may still run
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread.Get(), 60000));
    // The application object's stop request ended it, or it had finished: either way the folder is
    // whole or holds no tool at all.
    const bool complete = PathExists(toolsDir + L"\\tools\\version.txt");
    std::vector<_File_PATH_INFO> files;
    FindFilesRecursive(toolsDir, files);
    EXPECT_EQ(complete ? 1u : 0u, files.size());
    DeleteTree(toolsDir);
}

}  // namespace
