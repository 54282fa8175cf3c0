// The real program under Wine: it unpacks its tools folder under the temporary folder at start and
// deletes it when it ends.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "tests/harness/GuiTest.h"

namespace {

// The one folder directly below `parent`, or empty.
std::wstring OnlySubfolder(const std::wstring& parent) {
    WIN32_FIND_DATAW data{};
    UniqueFindHandle find(FindFirstFileW((parent + L"\\*").c_str(), &data));
    std::wstring found;
    if (!find) return found;
    do {
        const std::wstring name = data.cFileName;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != L"." && name != L"..") {
            if (!found.empty()) return {};
            found = parent + L"\\" + name;
        }
    } while (FindNextFileW(find.Get(), &data));
    return found;
}

TEST(Program, UnpacksToolsAtStartAndDeletesThemAtExit) {
    wchar_t systemTemp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, systemTemp);
    const std::wstring temp = std::wstring(systemTemp) + L"tvk-" + RandomName();
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    // The child inherits the temporary folder.
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    SetEnvironmentVariableW(L"TEMP", temp.c_str());

    gui_test::ChildProcess program;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(program.Start(gui_test::BesideTestProgram(L"tarvik.exe")));
    std::wstring toolsDir;
    const bool unpacked = gui_test::WaitFor(
        [&] {
            toolsDir = OnlySubfolder(temp);
            return !toolsDir.empty() && PathExists(toolsDir + L"\\tools\\version.txt");
        },
        60000);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(unpacked);
    std::printf("tools folder ready %lld ms after the program started\n", static_cast<long long>(elapsed.count()));
    EXPECT_EQ(toolsDir.size() - temp.size() - 1, 10u);

    // Close whatever windows the program shows until it ends.
    ASSERT_TRUE(gui_test::WaitFor(
        [&] {
            for (HWND window : gui_test::TopLevelWindowsOf(program.Id())) PostMessageW(window, WM_CLOSE, 0, 0);
            return WaitForSingleObject(program.Process(), 200) == WAIT_OBJECT_0;
        },
        60000));
    EXPECT_FALSE(PathExists(toolsDir));
    DeleteTree(temp);
}

}  // namespace
