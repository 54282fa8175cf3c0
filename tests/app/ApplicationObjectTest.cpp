// The application object as the runtime environment: what its constructor sets up, the one-object
// rule of TheApp(), the stop request, the unpacking's outcome and how tools are run.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/TarvikApp.h"
#include "foundation/FileUtils.h"
#include "foundation/ProcessUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/TextUtils.h"
#include "framework/TextConvert.h"
#include "texts/shell_texts.h"

namespace {

// A new CTarvikApp becomes TheApp at once, and its program path splits into folder and name with
// one backslash between them.
TEST(ApplicationObject, ConstructorSetsLocationsNamesAndTheReadyEvent) {
    CTarvikApp app;
    EXPECT_EQ(&app, &TheApp());

    ASSERT_FALSE(app.programPath.empty());
    EXPECT_EQ(app.programDir + L"\\" + app.programName, app.programPath);
    EXPECT_EQ(L"app_object_test.exe", app.programName);
    EXPECT_FALSE(app.systemDir.empty());
    ASSERT_GE(app.windowsDir.size(), 2u);
    // The system drive is the Windows folder's first two characters, such as "C:" for
    // "C:\Windows".
    EXPECT_EQ(app.windowsDir.substr(0, 2), app.systemDrive);
    // The expected value is 0 in a 64-bit build and 1 in a 32-bit one.
    EXPECT_EQ(sizeof(void*) == 8 ? 0 : 1, app.os64Bit);  // this machine's Windows is 64-bit

    // Configured values are their keys' names until the built-in configuration is read.
    const std::pair<const std::wstring*, const wchar_t*> keys[] = {
        {&app.workDirName, L"OemDirName"},      {&app.peFilePrefix, L"OemPrefix"},
        {&app.shortPrefix, L"OemshortPrefix"},  {&app.usbLabelNormal, L"usblablenormal"},
        {&app.usbLabelShort, L"usblableshort"}, {&app.linkTarget1, L"faqlink"},
        {&app.linkTarget2, L"homepagelink"},    {&app.catalogueMarker, L"FlagMarkstr"},
        {&app.personalKey, L"PersonalKey"},     {&app.worldKey, L"WorldKey"},
        {&app.bootTitle, L"Peboottitle"},       {&app.contactInfo, L"qqinfo"},
    };
    // Each member still holds its key's own name; for example, workDirName is L"OemDirName".
    for (const auto& [member, key] : keys) EXPECT_EQ(key, *member);

    EXPECT_EQ(-1, app.systemPartitionIndex);
    EXPECT_EQ(2, app.reinstallPeIndex);
    EXPECT_EQ(2, app.usbPeIndex);
    EXPECT_EQ(-1, app.selectedOsIndex);
    EXPECT_EQ(20, app.stallSampleLimit);
    EXPECT_EQ(102400, app.slowSpeedBytes);
    EXPECT_EQ(1, app.workDirPlacement);
    EXPECT_FALSE(app.showToolWindows);
    EXPECT_EQ(0, app.restartOnExit);
    EXPECT_FALSE(app.identityText.empty());
    EXPECT_FALSE(app.workDir.empty());

    // RegisterWindowMessageW gives the same number for the same string within a session, so
    // equality shows that the constructor registered the identity text.
    EXPECT_EQ(RegisterWindowMessageW(app.identityText.c_str()), app.instanceProbeMessage);

    // Manual reset, not signalled at first.
    ASSERT_TRUE(app.readyEvent.IsValid());
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(app.readyEvent.Get(), 0));
    SetEvent(app.readyEvent.Get());
    // Two successful waits in a row show a manual-reset event, since an auto-reset event would be
    // cleared by the first wait.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(app.readyEvent.Get(), 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(app.readyEvent.Get(), 0));
}

// The newest object is TheApp: inner is TheApp while it lives, and later, made after inner ends,
// takes its place. Whether outer comes back in between is not checked.
TEST(ApplicationObject, TheAppIsTheNewestLiveObject) {
    CTarvikApp outer;
    {
        CTarvikApp inner;
        EXPECT_EQ(&inner, &TheApp());
    }
    CTarvikApp later;
    EXPECT_EQ(&later, &TheApp());
}

TEST(ApplicationObject, ProfileKeyLivesUnderTheCurrentUser) {
    CTarvikApp app;
    UniqueRegKey key = app.OpenProfileKey();
    ASSERT_TRUE(key.IsValid());
    const DWORD value = 7;
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key.Get(), L"probe", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                            sizeof(value)));
    // The value is read back through the full path under HKEY_CURRENT_USER,
    // Software\<profileKeyName>\<identityText>, which pins down where OpenProfileKey puts the key.
    const std::wstring path = L"Software\\" + app.profileKeyName + L"\\" + app.identityText;
    DWORD read = 0, size = sizeof(read);
    EXPECT_EQ(ERROR_SUCCESS,
              RegGetValueW(HKEY_CURRENT_USER, path.c_str(), L"probe", RRF_RT_REG_DWORD, nullptr, &read, &size));
    EXPECT_EQ(value, read);
    // Only the probe value is removed; the key itself stays.
    RegDeleteValueW(key.Get(), L"probe");
}

TEST(ApplicationObject, SystemDriveIsEmptyForAnInstallerEnvironmentsWindowsFolder) {
    // A Windows folder on drive X, in either case, gives no system drive, while
    // "X:\Windows\System32" still gives "X:". Inputs shorter than a drive give empty text.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"C:\\Windows", L"C:"},  {L"D:\\WINNT", L"D:"},  {L"X:\\Windows", L""},
        {L"x:\\WINDOWS", L""},    {L"X:\\Windows\\System32", L"X:"},  {L"C", L""},  {L"", L""},
    };
    for (const auto& [windowsFolder, drive] : cases) EXPECT_EQ(drive, CTarvikApp::SystemDriveOf(windowsFolder)) << windowsFolder;
}

TEST(ApplicationObject, HasBothLogsAndTheSettingsFilesFixedValues) {
    CTarvikApp app;
    EXPECT_FALSE(app.programLog.IsOpen());  // no file until the work folder is known
    EXPECT_FALSE(app.debugLog.IsOpen());
    EXPECT_FALSE(app.settingsFixedFirst.empty());
    EXPECT_FALSE(app.settingsFixedSecond.empty());
}

TEST(ApplicationObject, TheGoAheadWaitEndsWithTheStopRequest) {
    CTarvikApp app;
    // With neither the ready event nor a stop, a zero wait returns false. The stop from another
    // thread ends the 10 s wait early, and it still returns false.
    EXPECT_FALSE(app.WaitForReady(0));
    EXPECT_FALSE(app.StopRequested());
    std::thread stopper([&] { app.RequestStop(); });
    EXPECT_FALSE(app.WaitForReady(10000));  // woken by the stop, not by the time-out
    stopper.join();
    EXPECT_TRUE(app.StopRequested());
    SetEvent(app.readyEvent.Get());
    EXPECT_TRUE(app.WaitForReady(0));  // the go-ahead counts when both are there
}

std::string ReadText(const std::wstring& path) {
    // A missing file reads as an empty string, so the find checks that use it fail instead of
    // throwing.
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A log file of the test's own, read back after the log closed it.
class LoggedApp : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        // A random name keeps runs apart, and TearDown removes the whole tree afterwards.
        folder = std::wstring(temp) + L"tarvik-app-test-" + RandomName();
        CreateDirectoryW(folder.c_str(), nullptr);
        app.programLog.OpenProgramLog(folder + L"\\program.log");
    }
    void TearDown() override { DeleteTree(folder); }
    std::string Logged() {
        app.programLog.Close();
        std::ifstream file(std::filesystem::path(folder + L"\\program.log"), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
    static std::string AnsiBeforeLineEnd(const char* literal) {
        const std::wstring text = RevealLiteralW(literal);
        // The text up to the first '%' or line break is the fixed start of a message, so it is
        // found whatever values were formatted into the rest. It is converted to ANSI to be
        // compared with the log's bytes.
        return WideToAnsi(text.substr(0, text.find_first_of(L"%\r\n")));
    }

    std::wstring folder;
    CTarvikApp app;
};

// The program log has a file in every mode: the folder of the user's local application data holds it
// until a work folder takes it, and keeps it when the work folder cannot.
TEST(ApplicationObject, TheLogsOwnFolderIsInTheUsersLocalApplicationData) {
    CTarvikApp app;
    wchar_t local[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local)));
    // The fallback folder is Tarvik\logs below the current user's local application data
    // (CSIDL_LOCAL_APPDATA).
    EXPECT_EQ(std::wstring(local) + L"\\Tarvik\\logs", app.fallbackLogDir);
}

TEST_F(LoggedApp, AProgramWhoseWorkFolderCannotTakeTheLogStillWritesItsLog) {
    struct Case {
        const char* name;
        std::wstring workLog;
        bool taken;
    };
    // A file named "blocked" makes the first case's work folder a path through a file, which can
    // never be created.
    std::ofstream(std::filesystem::path(folder + L"\\blocked")) << "a file where the work folder should be";
    const Case cases[] = {
        {"a work folder that is a file", folder + L"\\blocked\\tarvik.log", false},
        {"a work folder that does not exist", folder + L"\\gone\\tarvik.log", false},
        {"a usable work folder", folder + L"\\tarvik.log", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fallback folder is moved into the test folder and, like the work log, removed before
        // each case, so no case reads another case's lines.
        app.fallbackLogDir = folder + L"\\local";
        DeleteTree(app.fallbackLogDir);
        DeleteFileW((folder + L"\\tarvik.log").c_str());
        ASSERT_TRUE(app.OpenFallbackLog());
        app.programLog.Write(1, L"started");
        // UseWorkFolderLog returns whether the log moved; the line written after it shows where
        // writing continued.
        EXPECT_EQ(c.taken, app.UseWorkFolderLog(c.workLog));
        app.programLog.Write(1, L"after the check");
        EXPECT_EQ(c.taken ? folder : folder + L"\\local", app.LogFolder());
        app.programLog.Close();

        const std::string fallback = ReadText(folder + L"\\local\\tarvik.log");
        const std::string work = ReadText(folder + L"\\tarvik.log");
        // "started" is always in the fallback log, and the later line is in exactly one of the two
        // files. A refused work log is also named in the fallback log.
        EXPECT_NE(std::string::npos, fallback.find("started\r\n")) << fallback;
        EXPECT_EQ(!c.taken, fallback.find("after the check\r\n") != std::string::npos) << fallback;
        EXPECT_EQ(c.taken, work.find("after the check\r\n") != std::string::npos) << work;
        if (!c.taken) {
            EXPECT_NE(std::string::npos, fallback.find(WideToAnsi(c.workLog))) << fallback;
        }
    }
}

// This test program carries no tool resources: the unpacking fails, and must say so.
TEST_F(LoggedApp, UnpackingWithoutTheToolResourcesIsReportedAsFailed) {
    // PrepareEnvironment starts the unpacking. WaitForTools returning true means it ended within
    // 60 s, and WaitForToolsReady(0) returning false means it did not succeed.
    app.PrepareEnvironment();
    EXPECT_TRUE(app.WaitForTools(60000));
    EXPECT_FALSE(app.WaitForToolsReady(0));
    // ExitInstance returns 0, and after it no tools folder exists.
    EXPECT_EQ(0, app.ExitInstance());
    EXPECT_FALSE(PathExists(app.toolsDir));
    EXPECT_NE(std::string::npos, Logged().find(AnsiBeforeLineEnd(lit::ShellToolsNoLibrary)));
}

TEST_F(LoggedApp, AProfileKeyThatCannotBeMadeIsLogged) {
    app.profileKeyName = std::wstring(300, L'k');  // longer than any registry key name may be
    // Opening then fails, and the fixed start of the failure message appears in the log.
    EXPECT_FALSE(app.OpenProfileKey().IsValid());
    EXPECT_NE(std::string::npos, Logged().find(AnsiBeforeLineEnd(lit::ShellProfileKeyFailed)));
}

// The child reports how it was asked to show its window.
std::wstring ShowWindowSeen(const std::wstring& file) {
    std::ifstream in{std::filesystem::path(file)};
    std::string text;
    // Only the first line counts; its bytes are widened one by one, which is enough for the plain
    // ASCII words compared here.
    std::getline(in, text);
    return std::wstring(text.begin(), text.end());
}

TEST(ApplicationObject, ToolsRunHiddenUnlessTheSwitchIsOnOrTheCallerSaysOtherwise) {
    CTarvikApp app;
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring file = std::wstring(temp) + L"tarvik-show-" + RandomName() + L".txt";
    // The child helper is expected to sit beside the test program.
    const std::wstring helper = app.programDir + L"\\child_helper.exe";
    const std::wstring arguments = L"showwindow \"" + file + L"\"";
    struct Case {
        bool toolWindows;
        int override;  // -1: none; 0 hidden; 1 shown
        const wchar_t* seen;  // "hidden" or "default" (no show instruction)
    };
    // Without an override the switch decides: off hides the window, and on gives no instruction.
    // An explicit override wins either way, as the {true, 0} hidden and {false, 1} default cases
    // show.
    const Case cases[] = {{false, -1, L"hidden"}, {true, -1, L"default"}, {true, 0, L"hidden"}, {false, 1, L"default"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.toolWindows << " " << c.override);
        app.showToolWindows = c.toolWindows;
        // The two-argument RunAndWait follows showToolWindows; the three-argument form passes the
        // caller's choice instead.
        const int code = c.override < 0 ? RunAndWait(helper, arguments) : RunAndWait(helper, arguments, c.override == 1);
        EXPECT_EQ(0, code);
        EXPECT_EQ(c.seen, ShowWindowSeen(file));
        DeleteFileW(file.c_str());
    }
}

}  // namespace
