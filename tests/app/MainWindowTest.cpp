// The main window composed in-process with pages that record what the main window asks of them,
// a machine that records the restart, and message boxes answered by the test.
#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>
#include <shlobj.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/TarvikApp.h"
#include "app/TarvikDlg.h"
#include "app/WorkflowMessages.h"
#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/TextUtils.h"
#include "framework/TextConvert.h"
#include "framework/UiTask.h"
#include "inspect/DiskInventory.h"
#include "machine/Machine.h"
#include "reinstall/HandoffSession.h"
#include "tests/harness/GuiTest.h"
#include "texts/app_texts.h"
#include "texts/checkpage_texts.h"
#include "texts/shell_texts.h"
#include "texts/usbmaker_texts.h"
#include "ui/MessageBox.h"

namespace {

// A protected text without its line end, as it stands inside a log line.
std::wstring TextBeforeLineEnd(const std::wstring& text) {
    return text.substr(0, text.find_last_not_of(L"\r\n") + 1);
}

constexpr int kOsinfo = 130, kUsb = 131, kGhost = 132, kManual = 133, kBackup = 134, kOsSelect = 135,
              kDownload = 136, kReboot = 137;

// What the pages were asked to do, in order.
class CallLog {
public:
    void Add(const std::string& call) {
        std::lock_guard guard(lock_);
        calls_.push_back(call);
    }
    std::vector<std::string> Calls() {
        std::lock_guard guard(lock_);
        return calls_;
    }
    void Clear() {
        std::lock_guard guard(lock_);
        calls_.clear();
    }

private:
    std::mutex lock_;
    std::vector<std::string> calls_;
};

class RecordingOsinfo : public COsinfoDlg {
public:
    explicit RecordingOsinfo(CallLog& log) : COsinfoDlg(false), log_(log) {}
    void ShowUpdateNotice() override { log_.Add("ShowUpdateNotice"); }

private:
    CallLog& log_;
};

class RecordingOsSelect : public COsSelectDlg {
public:
    explicit RecordingOsSelect(CallLog& log) : log_(log) {}
    void RefreshOsList() override { log_.Add("RefreshOsList"); }

private:
    CallLog& log_;
};

class RecordingBackup : public CbackupDlg {
public:
    explicit RecordingBackup(CallLog& log) : log_(log) {}
    void SetFolderLink(const std::wstring& caption, const std::wstring& target, const std::wstring& tooltip) override {
        CbackupDlg::SetFolderLink(caption, target, tooltip);
        log_.Add("SetFolderLink");
    }

private:
    CallLog& log_;
};

class RecordingDownload : public COsDownloadDlg {
public:
    explicit RecordingDownload(CallLog& log) : log_(log) {}
    void ShowWorkDir() override { log_.Add("ShowWorkDir"); }
    void StopDownload() override { log_.Add("StopDownload"); }
    std::atomic<DWORD> workerThread{0};

protected:
    unsigned RunDownload() override {
        workerThread = GetCurrentThreadId();
        log_.Add("RunDownload");
        return 0;
    }

private:
    CallLog& log_;
};

class RecordingReboot : public CRebootDlg {
public:
    explicit RecordingReboot(CallLog& log) : log_(log) {}
    std::atomic<DWORD> workerThread{0};

protected:
    unsigned RunRebootPrep() override {
        workerThread = GetCurrentThreadId();
        log_.Add("RunRebootPrep");
        return 0;
    }

private:
    CallLog& log_;
};

class RecordingUsb : public CUsbMaker {
public:
    explicit RecordingUsb(CallLog& log) : log_(log) {}
    void RefreshUsbOsList() override { log_.Add("RefreshUsbOsList"); }
    void RefreshUsbDisks() override { log_.Add("RefreshUsbDisks"); }
    void StopUsbJob() override { log_.Add("StopUsbJob"); }

private:
    CallLog& log_;
};

class RecordingGhost : public CGhostDlg {
public:
    explicit RecordingGhost(CallLog& log) : log_(log) {}
    void RefreshBackupPath() override { log_.Add("RefreshBackupPath"); }
    void StopGhostJob() override { log_.Add("StopGhostJob"); }

private:
    CallLog& log_;
};

class RecordingMachine : public Machine {
public:
    bool RestartComputer() override {
        ++restarts;
        return restartWorks;
    }
    // Every volume reads protected by drive encryption, so the protected-volume dialog stays open.
    bool ReadVolumeProtection(const std::wstring&, ULONG* status) override {
        *status = 1;
        return true;
    }
    int restarts = 0;
    bool restartWorks = true;
};

// The main window with the shell's opening recorded instead of done (the rule before it still runs).
class TestMainWindow : public CTarvikDlg {
public:
    using CTarvikDlg::CTarvikDlg;
    std::vector<std::wstring> opened;
    std::vector<std::wstring> folders;

protected:
    void LaunchWithShell(const std::wstring& target) override { opened.push_back(target); }
    void OpenFolderWithShell(const std::wstring& folder) override { folders.push_back(folder); }
};

struct BoxCall {
    std::wstring text;
    UINT type;
    bool autoClose;
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { StartWith(nullptr, nullptr); }

    // A fresh application object and main window with recording pages; a test may hand in its own
    // download and reboot pages. (The end of a main window is the end of the program: it asks the
    // application object's workers to stop, so a new window comes with a new application object.)
    void StartWith(std::unique_ptr<COsDownloadDlg> download, std::unique_ptr<CRebootDlg> reboot,
                   std::unique_ptr<COsinfoDlg> osinfo = nullptr) {
        window.reset();
        app.reset();
        log.Clear();
        boxes.clear();
        boxAnswer = IDNO;
        app = std::make_unique<CTarvikApp>(&machine);
        app->LoadSkinArchive();   // the header and the pages show their pictures
        app->countdownTickMs = 10;  // a 10-second box closes by itself within 100 ms
        app->messageBoxHook = [this](const std::wstring& text, UINT type, bool autoClose) {
            boxes.push_back({text, type, autoClose});
            return boxAnswer;
        };
        MainPages pages;
        pages.osinfo = osinfo ? std::move(osinfo) : std::make_unique<RecordingOsinfo>(log);
        pages.osSelect = std::make_unique<RecordingOsSelect>(log);
        pages.backup = std::make_unique<RecordingBackup>(log);
        pages.download = download ? std::move(download) : std::make_unique<RecordingDownload>(log);
        pages.reboot = reboot ? std::move(reboot) : std::make_unique<RecordingReboot>(log);
        pages.usb = std::make_unique<RecordingUsb>(log);
        pages.ghost = std::make_unique<RecordingGhost>(log);
        pages.manual = std::make_unique<CManualDlg>();
        window = std::make_unique<TestMainWindow>(std::move(pages));
        ASSERT_TRUE(window->CreateModeless(nullptr));
        main = window->Handle();
    }

    void TearDown() override {
        window.reset();
        app.reset();
    }

    RecordingDownload& Download() { return static_cast<RecordingDownload&>(*window->downloadPage); }
    RecordingReboot& Reboot() { return static_cast<RecordingReboot&>(*window->rebootPage); }
    HWND Control(int id) { return GetDlgItem(main, id); }

    // The page shown in the page area, by dialog id; 0 when none or several are visible.
    int VisiblePageId() {
        int shown = 0;
        const TarvikPage* pages[] = {window->osinfoPage.get(), window->osSelectPage.get(), window->backupPage.get(),
                                     window->downloadPage.get(), window->rebootPage.get(), window->usbPage.get(),
                                     window->ghostPage.get(), window->manualPage.get()};
        for (const TarvikPage* page : pages) {
            if (!gui_test::IsVisible(page->Handle())) continue;
            if (shown) return 0;
            shown = static_cast<int>(page->TemplateId());
        }
        return shown;
    }
    int FlowPageId() { return window->flowPage ? static_cast<int>(window->flowPage->TemplateId()) : 0; }
    bool WindowGone() {
        return gui_test::WaitFor([&] { return !IsWindow(main); }, 3000);
    }

    RecordingMachine machine;
    std::unique_ptr<CTarvikApp> app;
    CallLog log;
    std::vector<BoxCall> boxes;
    int boxAnswer = IDNO;
    std::unique_ptr<TestMainWindow> window;
    HWND main = nullptr;
};

TEST_F(MainWindowTest, StartsAtTheEnvironmentCheckWithTheHeaderInPlace) {
    RECT frame = {};
    GetWindowRect(main, &frame);
    EXPECT_EQ(0, frame.left);
    EXPECT_EQ(0, frame.top);
    EXPECT_EQ(920, frame.right - frame.left);
    EXPECT_EQ(580, frame.bottom - frame.top);
    EXPECT_EQ(app->identityText, gui_test::GetText(main));
    EXPECT_EQ(main, app->mainWindow.load());
    EXPECT_EQ(0, GetWindowLongW(main, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME));

    struct Expected {
        int id;
        RECT rect;
        bool visible;
        bool enabled;
    };
    const Expected header[] = {
        {10100, {0, 0, 920, 120}, true, false},     {10103, {782, 0, 860, 26}, true, true},
        {10102, {860, 0, 890, 26}, true, true},     {10101, {890, 0, 920, 26}, true, true},
        {10104, {10, 39, 210, 119}, true, true},    {10105, {210, 39, 410, 119}, true, true},
        {10106, {410, 39, 610, 119}, true, true},   {10108, {610, 39, 760, 119}, true, true},
        {10107, {736, 39, 862, 115}, false, true},
    };
    for (const Expected& expected : header) {
        SCOPED_TRACE(expected.id);
        const HWND control = Control(expected.id);
        ASSERT_NE(nullptr, control);
        RECT rect = {};
        GetWindowRect(control, &rect);
        MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_TRUE(EqualRect(&rect, &expected.rect));
        EXPECT_EQ(expected.visible, gui_test::IsVisible(control));
        EXPECT_EQ(expected.enabled, gui_test::IsEnabled(control));
    }
    EXPECT_EQ(BST_CHECKED, gui_test::GetCheck(Control(10104)));
    EXPECT_EQ(10104, window->activeTab);

    // Every page sits in the page area; only the environment check is shown.
    const TarvikPage* pages[] = {window->osinfoPage.get(), window->osSelectPage.get(), window->backupPage.get(),
                                 window->downloadPage.get(), window->rebootPage.get(), window->usbPage.get(),
                                 window->ghostPage.get(), window->manualPage.get()};
    for (const TarvikPage* page : pages) {
        RECT rect = {};
        GetWindowRect(page->Handle(), &rect);
        MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&rect), 2);
        const RECT area = {0, 120, 920, 580};
        EXPECT_TRUE(EqualRect(&rect, &area)) << page->TemplateId();
        EXPECT_EQ(main, GetParent(page->Handle()));
    }
    EXPECT_EQ(kOsinfo, VisiblePageId());
    EXPECT_EQ(window->osinfoPage.get(), window->currentPage);

    EXPECT_FALSE(gui_test::CaptureWindow(main, L"app-main-window").empty());
}

TEST_F(MainWindowTest, NavigatesTheFlowOnlyWithinItsFivePages) {
    struct Case {
        int startIndexFromCheck;  // step from the environment check to the starting page
        int from;
        LPARAM step;
        int expectedPage;
    };
    const Case cases[] = {
        {0, kOsinfo, -1, kOsinfo},       {0, kOsinfo, +1, kOsSelect},     {4, kReboot, +1, kReboot},
        {3, kDownload, -2, kOsSelect},   {1, kOsSelect, +2, kDownload},   {1, kOsSelect, -1, kOsinfo},
        {2, kBackup, +1, kDownload},     {3, kDownload, +1, kReboot},     {0, kOsinfo, +5, kOsinfo},
        {2, kUsb, +1, kBackup},          {2, 999, -1, kBackup},           {2, kManual, 0, kBackup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.step);
        SendMessageW(main, WM_PAGE_NAVIGATE, kOsinfo, c.startIndexFromCheck);
        SendMessageW(main, WM_PAGE_NAVIGATE, kOsinfo, -c.startIndexFromCheck);  // back to the start...
        SendMessageW(main, WM_PAGE_NAVIGATE, kOsinfo, c.startIndexFromCheck);   // ...and to the case's page
        EXPECT_EQ(0, SendMessageW(main, WM_PAGE_NAVIGATE, c.from, c.step));
        EXPECT_EQ(c.expectedPage, FlowPageId());
        EXPECT_EQ(c.expectedPage, VisiblePageId());
    }
}

TEST_F(MainWindowTest, SwitchingBackToTheFirstTabShowsTheFlowPageOfThatMoment) {
    gui_test::Click(Control(10105));
    EXPECT_EQ(kUsb, VisiblePageId());
    SendMessageW(main, WM_PAGE_NAVIGATE, kOsinfo, 1);  // a worker moves the flow on meanwhile
    gui_test::Click(Control(10106));
    EXPECT_EQ(kGhost, VisiblePageId());
    gui_test::Click(Control(10104));
    EXPECT_EQ(kOsSelect, VisiblePageId());
    EXPECT_EQ(10104, window->activeTab);
}

TEST_F(MainWindowTest, AnswersTheBackupOptionsFromThePagesCheckBoxes) {
    CheckDlgButton(window->backupPage->Handle(), 1021, BST_CHECKED);
    EXPECT_EQ(BST_UNCHECKED, SendMessageW(main, WM_QUERY_BACKUP_OPTION, 0, 0));
    EXPECT_EQ(BST_CHECKED, SendMessageW(main, WM_QUERY_BACKUP_OPTION, 1, 0));
    EXPECT_EQ(BST_UNCHECKED, SendMessageW(main, WM_QUERY_BACKUP_OPTION, 2, 0));
    CheckDlgButton(window->backupPage->Handle(), 1023, BST_CHECKED);  // select-all is not an option
    EXPECT_EQ(0, SendMessageW(main, WM_QUERY_BACKUP_OPTION, 6, 0));
    EXPECT_EQ(0, SendMessageW(main, WM_QUERY_BACKUP_OPTION, static_cast<WPARAM>(-1), 0));
    // The export's choices: drivers (not offered: this machine names no Windows version), Wi-Fi (ticked
    // at first) and its keys (not ticked at first).
    EXPECT_EQ(BST_UNCHECKED, SendMessageW(main, WM_QUERY_BACKUP_OPTION, 3, 0));
    EXPECT_EQ(BST_CHECKED, SendMessageW(main, WM_QUERY_BACKUP_OPTION, 4, 0));
    EXPECT_EQ(BST_UNCHECKED, SendMessageW(main, WM_QUERY_BACKUP_OPTION, 5, 0));
    CheckDlgButton(window->backupPage->Handle(), 1026, BST_CHECKED);
    EXPECT_EQ(BST_CHECKED, SendMessageW(main, WM_QUERY_BACKUP_OPTION, 5, 0));
}

TEST_F(MainWindowTest, TabStateEnablesDisablesOrClicksTheTabButtons) {
    struct Case {
        WPARAM tab;
        LPARAM state;
        bool usbEnabled;
        bool ghostEnabled;
    };
    const Case cases[] = {
        {2, 0, false, true}, {2, 1, true, true},  {3, 0, true, false}, {3, 7, true, true},
        {2, 0, false, true}, {2, 5, false, true}, {4, 0, false, true}, {3, -1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tab << " " << c.state);
        EXPECT_EQ(0, SendMessageW(main, WM_TAB_STATE, c.tab, c.state));
        EXPECT_EQ(c.usbEnabled, gui_test::IsEnabled(Control(10105)));
        EXPECT_EQ(c.ghostEnabled, gui_test::IsEnabled(Control(10106)));
    }
    EXPECT_EQ(10104, window->activeTab);

    SendMessageW(main, WM_TAB_STATE, 2, 1);
    SendMessageW(main, WM_TAB_STATE, 2, 2);  // as if the user clicked the USB tab
    EXPECT_TRUE(gui_test::WaitFor([&] { return window->activeTab == 10105; }));
    EXPECT_EQ(kUsb, VisiblePageId());
    EXPECT_EQ(BST_CHECKED, gui_test::GetCheck(Control(10105)));
    EXPECT_EQ(BST_UNCHECKED, gui_test::GetCheck(Control(10104)));
}

TEST_F(MainWindowTest, TabsSwitchPagesAndTheSelectedTabDoesNothing) {
    struct Step {
        int tab;
        int page;
    };
    const Step steps[] = {{10105, kUsb}, {10106, kGhost}, {10106, kGhost}, {10104, kOsinfo}, {10104, kOsinfo}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.tab);
        gui_test::Click(Control(step.tab));
        EXPECT_EQ(step.tab, window->activeTab);
        EXPECT_EQ(step.page, VisiblePageId());
        for (int tab : {10104, 10105, 10106})
            EXPECT_EQ(tab == step.tab ? BST_CHECKED : BST_UNCHECKED, gui_test::GetCheck(Control(tab))) << tab;
    }
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(log.Calls().empty());
}

TEST_F(MainWindowTest, ARunningJobKeepsItsTabWithAnAutoClosingInformation) {
    struct Case {
        int jobTab;
        int jobPage;
        int clicked;
    };
    const Case cases[] = {{10104, kOsinfo, 10105}, {10105, kUsb, 10106}, {10106, kGhost, 10104}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jobTab);
        gui_test::Click(Control(c.jobTab));
        ASSERT_EQ(c.jobTab, window->activeTab);
        Download().downloadState = c.jobTab == 10104 ? 1 : 0;
        window->usbPage->usbJobRunning = c.jobTab == 10105 ? 1 : 0;
        window->ghostPage->ghostJobRunning = c.jobTab == 10106 ? 1 : 0;
        boxes.clear();

        gui_test::Click(Control(c.clicked));

        EXPECT_EQ(c.jobTab, window->activeTab);
        EXPECT_EQ(c.jobPage, VisiblePageId());
        EXPECT_EQ(BST_CHECKED, gui_test::GetCheck(Control(c.jobTab)));
        EXPECT_EQ(BST_UNCHECKED, gui_test::GetCheck(Control(c.clicked)));
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(static_cast<UINT>(MB_ICONINFORMATION), boxes[0].type);
        EXPECT_TRUE(boxes[0].autoClose);

        Download().downloadState = 0;
        window->usbPage->usbJobRunning = 0;
        window->ghostPage->ghostJobRunning = 0;
    }
    // A job of another tab does not hold the current one.
    Download().downloadState = 1;
    gui_test::Click(Control(10105));
    gui_test::Click(Control(10106));
    EXPECT_EQ(10106, window->activeTab);
}

// While the reinstall's hand-off is being prepared, the window keeps the reinstall tab: no other page
// (the Ghost page above all, which arms the next start as well) can be reached.
TEST_F(MainWindowTest, AHandoffInPreparationKeepsTheReinstallTab) {
    gui_test::Click(Control(10104));
    ASSERT_EQ(10104, window->activeTab);
    const std::shared_ptr<HandoffSession> handoff = HandoffSession::Begin(HandoffJob::kReinstall);
    ASSERT_TRUE(handoff);
    boxes.clear();
    for (const int tab : {10105, 10106}) {
        gui_test::Click(Control(tab));
        EXPECT_EQ(10104, window->activeTab) << tab;
        EXPECT_EQ(BST_UNCHECKED, gui_test::GetCheck(Control(tab))) << tab;
    }
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ(std::wstring(RevealLiteralW(lit::AppJobRunningReboot)), boxes[0].text);
    handoff->Undo();
    gui_test::Click(Control(10106));
    EXPECT_EQ(10106, window->activeTab);
}

TEST_F(MainWindowTest, CloseAnsweredNoKeepsEverything) {
    Download().downloadState = 1;
    boxAnswer = IDNO;
    gui_test::Click(Control(10101));
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONQUESTION), boxes[0].type);
    EXPECT_FALSE(boxes[0].autoClose);
    EXPECT_TRUE(IsWindow(main));
    EXPECT_TRUE(log.Calls().empty());
    EXPECT_EQ(1, Download().downloadState.load());
}

TEST_F(MainWindowTest, CloseAnsweredYesStopsTheRunningJobFirst) {
    struct Case {
        int tab;
        const char* stop;
    };
    const Case cases[] = {{10104, "StopDownload"}, {10105, "StopUsbJob"}, {10106, "StopGhostJob"}, {10104, nullptr}};
    std::vector<std::wstring> questions;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        TearDown();
        SetUp();
        gui_test::Click(Control(c.tab));
        if (c.stop) {
            Download().downloadState = c.tab == 10104 ? 1 : 0;
            window->usbPage->usbJobRunning = c.tab == 10105;
            window->ghostPage->ghostJobRunning = c.tab == 10106;
        }
        boxAnswer = IDYES;
        gui_test::Click(Control(10101));
        ASSERT_EQ(1u, boxes.size());
        questions.push_back(boxes[0].text);
        EXPECT_TRUE(WindowGone());
        const std::vector<std::string> expected = c.stop ? std::vector<std::string>{c.stop} : std::vector<std::string>{};
        EXPECT_EQ(expected, log.Calls());
    }
    // One question per job, and the plain one.
    for (std::size_t i = 0; i < questions.size(); ++i)
        for (std::size_t j = i + 1; j < questions.size(); ++j) EXPECT_NE(questions[i], questions[j]);
    EXPECT_EQ(0, machine.restarts);
}

TEST_F(MainWindowTest, AltF4AndTheSystemCloseAskTheCloseButtonsQuestionDuringAJob) {
    struct Way {
        const char* name;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    const Way ways[] = {
        {"Alt+F4", WM_SYSKEYDOWN, VK_F4, static_cast<LPARAM>(KF_ALTDOWN) << 16},
        {"system menu or taskbar close", WM_SYSCOMMAND, SC_CLOSE, 0},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        TearDown();
        SetUp();
        Download().downloadState = 1;
        boxAnswer = IDNO;
        PostMessageW(main, way.message, way.wParam, way.lParam);
        ASSERT_TRUE(gui_test::WaitFor([&] {
            gui_test::LetPostedMessagesRun(main);
            return !boxes.empty();
        }));
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(std::wstring(RevealLiteralW(lit::AppAskStopDownload)), boxes[0].text);
        EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONQUESTION), boxes[0].type);
        EXPECT_TRUE(IsWindow(main));
        EXPECT_TRUE(log.Calls().empty());

        boxAnswer = IDYES;
        PostMessageW(main, way.message, way.wParam, way.lParam);
        EXPECT_TRUE(WindowGone());
        EXPECT_EQ(2u, boxes.size());
        EXPECT_EQ(std::vector<std::string>{"StopDownload"}, log.Calls());
    }
}

TEST_F(MainWindowTest, TheSystemMenuOpensTheLogsFolder) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"tarvik-menu-log-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    ASSERT_TRUE(app->programLog.OpenProgramLog(folder + L"\\program.log"));

    wchar_t caption[64] = {};
    ASSERT_GT(GetMenuStringW(GetSystemMenu(main, FALSE), CTarvikDlg::kOpenLogFolderCommand, caption, 64, MF_BYCOMMAND), 0);
    EXPECT_EQ(std::wstring(L"打开日志文件夹"), caption);
    SendMessageW(main, WM_SYSCOMMAND, CTarvikDlg::kOpenLogFolderCommand, 0);
    EXPECT_EQ(std::vector<std::wstring>{folder}, window->folders);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(IsWindow(main));

    app->programLog.Close();
    DeleteFileW((folder + L"\\program.log").c_str());
    RemoveDirectoryW(folder.c_str());
}

TEST_F(MainWindowTest, EscapeAndEnterNeverEndTheWindow) {
    for (WPARAM key : {VK_ESCAPE, VK_RETURN}) {
        PostMessageW(window->osinfoPage->Handle(), WM_KEYDOWN, key, 0);
        PostMessageW(main, WM_KEYDOWN, key, 0);
        ASSERT_TRUE(gui_test::LetPostedMessagesRun(main));
        EXPECT_TRUE(IsWindow(main));
    }
}

TEST_F(MainWindowTest, RestartAndExitClosesAndTheRestartComesWithTheApplicationsEnd) {
    EXPECT_EQ(0, SendMessageW(main, WM_RESTART_AND_EXIT, 0, 0));
    EXPECT_EQ(1, app->restartOnExit.load());
    EXPECT_TRUE(WindowGone());
    EXPECT_TRUE(boxes.empty());  // no question
    EXPECT_EQ(0, machine.restarts);
    window.reset();
    app.reset();
    EXPECT_EQ(1, machine.restarts);
}

TEST_F(MainWindowTest, ClosingWithoutTheRestartFlagDoesNotRestart) {
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(WindowGone());
    window.reset();
    app.reset();
    EXPECT_EQ(0, machine.restarts);
}

TEST_F(MainWindowTest, ReadinessMessagesCallTheTargetPages) {
    struct Case {
        UINT message;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {WM_CATALOGUE_READY, {"RefreshOsList", "RefreshUsbOsList"}},
        {WM_GHOST_READY, {"RefreshBackupPath"}},
        {WM_USB_WATCH_ON, {"RefreshUsbDisks"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        log.Clear();
        // Sent from a worker, as the check worker does: the calls run on the window's thread.
        std::thread worker([&] { EXPECT_EQ(0, SendMessageW(main, c.message, 0, 0)); });
        gui_test::WaitFor([&] { return log.Calls().size() >= c.calls.size(); });
        worker.join();
        EXPECT_EQ(c.calls, log.Calls());
    }
    EXPECT_EQ(1, app->usbWatchEnabled.load());
}

// A fresh folder under the temporary folder, named for this run.
std::wstring FreshTempFolder(const wchar_t* purpose) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + purpose + L"-" + RandomName();
}

TEST_F(MainWindowTest, WorkDirReadyPreparesTheBackupFolderThenShowsTheWorkDir) {
    app->workDir = FreshTempFolder(L"tarvik-shell-workdir");
    SHCreateDirectoryExW(nullptr, app->workDir.c_str(), nullptr);

    SendMessageW(main, WM_WORKDIR_READY, 0, 0);

    // A folder of its own inside the work folder.
    EXPECT_EQ(0u, app->userBackupDir.rfind(app->workDir + L"\\", 0));
    EXPECT_GT(app->userBackupDir.size(), app->workDir.size() + 1);
    EXPECT_TRUE(IsFolder(app->userBackupDir));
    const std::vector<std::string> expected = {"SetFolderLink", "ShowWorkDir"};
    EXPECT_EQ(expected, log.Calls());
    auto& backup = static_cast<RecordingBackup&>(*window->backupPage);
    EXPECT_EQ(app->userBackupDir, backup.folderLinkTarget);
    const std::wstring caption = gui_test::GetText(GetDlgItem(backup.Handle(), 10141));
    EXPECT_NE(std::wstring::npos, caption.find(app->userBackupDir));
    EXPECT_GT(caption.size(), app->userBackupDir.size());
    EXPECT_FALSE(backup.folderLinkTooltip.empty());
    DeleteTree(app->workDir);
}

TEST_F(MainWindowTest, StartsTheDownloadAndRebootThreadsAndHandsOverTheirHandles) {
    EXPECT_EQ(0, SendMessageW(main, WM_START_DOWNLOAD, 0, 0));
    EXPECT_TRUE(Download().downloadThread.IsValid());
    EXPECT_TRUE(gui_test::WaitFor([&] { return Download().workerThread != 0; }));
    EXPECT_NE(GetCurrentThreadId(), Download().workerThread.load());

    EXPECT_EQ(0, SendMessageW(main, WM_START_REBOOT_PREP, 0, 0));
    EXPECT_TRUE(Reboot().rebootPrepThread.IsValid());
    EXPECT_TRUE(gui_test::WaitFor([&] { return Reboot().workerThread != 0; }));
    EXPECT_NE(GetCurrentThreadId(), Reboot().workerThread.load());
    const std::vector<std::string> expected = {"RunDownload", "RunRebootPrep"};
    EXPECT_EQ(expected, log.Calls());
}

TEST_F(MainWindowTest, DeviceChangesRefreshTheUsbPageOnlyOnceWatchingIsOn) {
    DEV_BROADCAST_HDR volume = {sizeof(volume), DBT_DEVTYP_VOLUME, 0};
    DEV_BROADCAST_HDR deviceInterface = {sizeof(deviceInterface), DBT_DEVTYP_DEVICEINTERFACE, 0};
    DEV_BROADCAST_HDR port = {sizeof(port), DBT_DEVTYP_PORT, 0};
    const auto send = [&](WPARAM event, DEV_BROADCAST_HDR* header) {
        return SendMessageW(main, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(header));
    };

    EXPECT_EQ(FALSE, send(DBT_DEVICEARRIVAL, &volume));  // a stick plugged in before watching starts
    EXPECT_TRUE(log.Calls().empty());

    app->usbWatchEnabled = 1;
    struct Case {
        WPARAM event;
        DEV_BROADCAST_HDR* header;
        bool refreshes;
    };
    const Case cases[] = {
        {DBT_DEVICEARRIVAL, &volume, true},
        {DBT_DEVICEREMOVECOMPLETE, &volume, true},
        {DBT_DEVICEARRIVAL, &deviceInterface, true},
        {DBT_DEVICEREMOVECOMPLETE, &deviceInterface, true},
        {DBT_DEVICEARRIVAL, &port, false},
        {DBT_DEVICEQUERYREMOVE, &volume, false},
        {DBT_DEVNODES_CHANGED, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.event);
        log.Clear();
        EXPECT_EQ(TRUE, send(c.event, c.header));
        EXPECT_EQ(c.refreshes ? 1u : 0u, log.Calls().size());
    }
}

TEST_F(MainWindowTest, VersionCheckAnnouncesUpdatesAndEnforcesTheMinimum) {
    struct Case {
        const wchar_t* latest;
        const wchar_t* minimum;
        int downloading;
        bool notice;
        bool mandatory;
    };
    // The running version is 1.0.0.1.
    const Case cases[] = {
        {L"", L"", 0, false, false},
        {L"1.0.0.1", L"1.0.0.1", 0, false, false},
        {L"1.0.0.2", L"1.0", 0, true, false},
        {L"1.0.1", L"", 0, true, false},
        {L"abc", L"0.9.9.9", 0, false, false},
        {L"1.0.0.10", L"1.0.0.9", 1, true, true},
        {L"", L"2", 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.latest << " / " << c.minimum);
        TearDown();
        SetUp();
        app->ownVersion = L"1.0.0.1";
        app->latestVersion = c.latest;
        app->minimumVersion = c.minimum;
        app->updateTarget = L"https://update.example/tarvik";
        Download().downloadState = c.downloading;

        SendMessageW(main, WM_CHECK_VERSION, 0, 0);  // posted by the worker; the handler is the same

        std::vector<std::string> expected;
        if (c.notice) expected.push_back("ShowUpdateNotice");
        if (c.mandatory && c.downloading) expected.push_back("StopDownload");
        EXPECT_EQ(expected, log.Calls());
        EXPECT_EQ(c.mandatory, !IsWindow(main));
        if (c.mandatory) {
            ASSERT_EQ(1u, boxes.size());
            EXPECT_TRUE(boxes[0].autoClose);
            EXPECT_EQ(std::vector<std::wstring>{app->updateTarget}, window->opened);
        } else {
            EXPECT_TRUE(boxes.empty());
            EXPECT_TRUE(window->opened.empty());
        }
    }
}

TEST_F(MainWindowTest, ANewerVersionShowsTheCheckPagesUpdateLinkWithItsTextAndTarget) {
    StartWith(nullptr, nullptr, std::make_unique<COsinfoDlg>(false));
    app->ownVersion = L"1.0.0.1";
    app->latestVersion = L"1.0.0.2";
    app->minimumVersion = L"1.0";
    app->updateTarget = L"https://update.example/tarvik";
    const HWND page = window->osinfoPage->Handle();
    const HWND link = GetDlgItem(page, COsinfoDlg::kUpdateNoticeId);
    ASSERT_NE(nullptr, link);
    EXPECT_FALSE(gui_test::IsVisible(link));

    SendMessageW(main, WM_CHECK_VERSION, 0, 0);
    EXPECT_TRUE(gui_test::IsVisible(link));
    EXPECT_EQ(FormatLiteralW(lit::CheckUpdateNotice, L"1.0.0.2"), gui_test::GetText(link));
    EXPECT_EQ(app->updateTarget, window->osinfoPage->UpdateNotice().Target());
    EXPECT_EQ(std::vector<std::wstring>{}, gui_test::ControlsOutsideTheirParents(page));
    EXPECT_TRUE(IsWindow(main));
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(gui_test::CaptureWindow(main, L"app-update-notice").empty());
}

TEST_F(MainWindowTest, SelfCopyGoesIntoTheWorkFolderAndNeverOverwrites) {
    app->workDir = FreshTempFolder(L"tarvik-shell-selfcopy");
    const auto copies = [&] {
        std::vector<_File_PATH_INFO> files;
        FindFilesRecursive(app->workDir, files);
        return files;
    };

    PostMessageW(main, WM_INSTALL_SELF_COPY, 0, 0);
    ASSERT_TRUE(gui_test::WaitFor([&] { return !copies().empty(); }));
    const std::vector<_File_PATH_INFO> first = copies();
    ASSERT_EQ(1u, first.size());
    const std::wstring target = first[0].path;
    EXPECT_EQ(app->programName, target.substr(target.find_last_of(L'\\') + 1));
    EXPECT_EQ(FileSize(app->programPath), first[0].size);

    // A file already there stays as it is.
    { std::ofstream(std::filesystem::path(target), std::ios::binary | std::ios::trunc) << "kept"; }
    SendMessageW(main, WM_INSTALL_SELF_COPY, 0, 0);
    std::ifstream kept(std::filesystem::path(target), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ("kept", content);
    kept.close();
    DeleteTree(app->workDir);
}

TEST_F(MainWindowTest, ShowsOneProtectedVolumeWindowBesideTheMainWindow) {
    // One volume to list: with none the dialog closes at once.
    total_partition_info volume;
    volume.letter = L"C:";
    app->diskInventory->Records().push_back(volume);
    PostMessageW(main, WM_SHOW_ADINFO, 0, 0);
    ASSERT_TRUE(gui_test::WaitFor([&] { return window->adInfoWindow && window->adInfoWindow->Handle(); }));
    const HWND first = window->adInfoWindow->Handle();
    RECT rect = {};
    GetWindowRect(first, &rect);
    EXPECT_EQ(920, rect.left);
    EXPECT_EQ(580 - 300, rect.top);
    EXPECT_EQ(350, rect.right - rect.left);
    EXPECT_EQ(300, rect.bottom - rect.top);
    EXPECT_TRUE(IsWindowVisible(first));
    EXPECT_EQ(nullptr, GetWindow(first, GW_OWNER));

    PostMessageW(main, WM_SHOW_ADINFO, 0, 0);
    ASSERT_TRUE(gui_test::WaitFor([&] { return !IsWindow(first); }));
    EXPECT_TRUE(IsWindow(window->adInfoWindow->Handle()));
}

TEST_F(MainWindowTest, RightDoubleClickInTheCornerTogglesToolWindows) {
    struct Case {
        int x, y;
        bool toggles;
    };
    const Case cases[] = {{860, 50, true}, {909, 99, true}, {849, 50, false}, {100, 300, false}, {880, 100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        const bool before = app->showToolWindows;
        boxes.clear();
        SendMessageW(main, WM_RBUTTONDBLCLK, 0, MAKELPARAM(c.x, c.y));
        EXPECT_EQ(c.toggles ? !before : before, app->showToolWindows.load());
        EXPECT_EQ(c.toggles ? 1u : 0u, boxes.size());
        if (!boxes.empty()) {
            EXPECT_FALSE(boxes[0].autoClose);
        }
    }
}

// A visible top-level dialog window of the enumerated thread (a message box).
BOOL CALLBACK FindVisibleDialog(HWND candidate, LPARAM found) {
    wchar_t className[16] = {};
    GetClassNameW(candidate, className, 16);
    if (lstrcmpW(className, L"#32770") != 0 || !IsWindowVisible(candidate) ||
        (GetWindowLongW(candidate, GWL_STYLE) & WS_CHILD))
        return TRUE;
    *reinterpret_cast<HWND*>(found) = candidate;
    return FALSE;
}

TEST_F(MainWindowTest, AnswersTheInstanceProbeEvenWhileAMessageBoxIsOpen) {
    const UINT probe = app->instanceProbeMessage;
    ASSERT_NE(0u, probe);
    EXPECT_EQ(static_cast<LRESULT>(probe), SendMessageW(main, probe, 0, 0));

    // The real (stand-in) box this time, so that a modal loop runs. A helper thread plays the second
    // instance while the close question is open, then answers No.
    app->messageBoxHook = nullptr;
    const DWORD uiThread = GetCurrentThreadId();
    std::atomic<DWORD_PTR> answer{0};
    std::atomic<HWND> boxSeen{nullptr};
    std::atomic<bool> pictureTaken{false};
    std::thread secondInstance([&] {
        HWND box = nullptr;
        for (int i = 0; i < 100 && !box; ++i) {
            Sleep(50);
            EnumThreadWindows(uiThread, FindVisibleDialog, reinterpret_cast<LPARAM>(&box));
            if (box && GetWindow(box, GW_OWNER) != main) box = nullptr;  // must be owned by the main window
        }
        if (!box) return;
        boxSeen = box;
        pictureTaken = !gui_test::CaptureWindow(box, L"app-close-question").empty();
        DWORD_PTR result = 0;
        if (SendMessageTimeoutW(main, probe, 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG, 10000, &result)) answer = result;
        PostMessageW(box, WM_COMMAND, IDNO, 0);
    });
    gui_test::Click(Control(10101));  // returns when the box is closed
    secondInstance.join();
    ASSERT_NE(nullptr, boxSeen.load());
    EXPECT_TRUE(pictureTaken.load());
    EXPECT_EQ(probe, answer.load());
    EXPECT_TRUE(IsWindow(main));
}

TEST_F(MainWindowTest, AWorkersMessageBoxRunsOnTheWindowsThreadAndReturnsTheAnswer) {
    DWORD hookThread = 0;
    app->messageBoxHook = [&](const std::wstring&, UINT, bool) {
        hookThread = GetCurrentThreadId();
        return IDYES;
    };
    std::atomic<int> result{0};
    std::thread worker([&] { result = ShowMessageBox(L"问题", MB_YESNO | MB_ICONQUESTION, false); });
    EXPECT_TRUE(gui_test::WaitFor([&] { return result != 0; }));
    worker.join();
    EXPECT_EQ(IDYES, result.load());
    EXPECT_EQ(GetCurrentThreadId(), hookThread);
}

TEST_F(MainWindowTest, AnAutoClosingBoxLeftAloneAnswersWithItsFirstButton) {
    app->messageBoxHook = nullptr;
    struct Case {
        UINT type;
        int expected;
    };
    const Case cases[] = {{MB_YESNO | MB_ICONQUESTION, IDYES}, {MB_ICONINFORMATION, IDOK}};
    for (const Case& c : cases) {
        const ULONGLONG started = GetTickCount64();
        EXPECT_EQ(c.expected, ShowMessageBox(L"自动关闭", c.type, true));
        // Ten counts of the application's tick.
        EXPECT_GE(GetTickCount64() - started, 10u * app->countdownTickMs);
    }
}

TEST_F(MainWindowTest, OnlyWebAddressesGoToTheShell) {
    const std::wstring folder = FreshTempFolder(L"tarvik-shell-folder");
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    struct Case {
        std::wstring target;
        bool opened;
    };
    const Case cases[] = {
        {L"https://www.tarvik.net/faq", true},
        {L"HTTPS://WWW.TARVIK.NET/FAQ", true},
        {L"http://tarvik.net", true},
        {L"C:\\x.exe", false},
        {L"C:\\windows\\system32\\cmd.exe", false},
        {folder, false},
        {L"file:///C:/windows/system32/cmd.exe", false},
        {L"\\\\server\\share\\setup.exe", false},
        {L"javascript:alert(1)", false},
        {L"https://", false},
        {L"https://a.example/\" & calc.exe & \"", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.target));
        window->opened.clear();
        app->linkTarget1 = c.target;
        app->linkTarget2 = c.target;
        gui_test::Click(Control(10103));
        gui_test::Click(Control(10108));
        const std::vector<std::wstring> expected =
            c.opened ? std::vector<std::wstring>{c.target, c.target} : std::vector<std::wstring>{};
        EXPECT_EQ(expected, window->opened);
    }
    RemoveDirectoryW(folder.c_str());
}

TEST_F(MainWindowTest, TheManualPageShowsTheStepsOfEachFlowAndWhereTheHotKeysAre) {
    window->SwitchTab(10107);  // its tab button stays hidden; the page is shown for the manual
    EXPECT_EQ(kManual, VisiblePageId());
    const HWND page = window->manualPage->Handle();
    // The three flows, each with its title and numbered steps, under their tab's caption.
    const struct {
        int titleId;
        int stepsId;
        const char* tabCaption;
    } sections[] = {{CManualDlg::kReinstallTitleId, CManualDlg::kReinstallStepsId, lit::AppCaptionTabReinstall},
                    {CManualDlg::kUsbTitleId, CManualDlg::kUsbStepsId, lit::AppCaptionTabUsb},
                    {CManualDlg::kGhostTitleId, CManualDlg::kGhostStepsId, lit::AppCaptionTabGhost}};
    std::vector<RECT> rects;
    for (const auto& section : sections) {
        EXPECT_EQ(std::wstring(RevealLiteralW(section.tabCaption)), gui_test::GetText(GetDlgItem(page, section.titleId)));
        const std::wstring steps = gui_test::GetText(GetDlgItem(page, section.stepsId));
        EXPECT_EQ(0u, steps.find(L"1. ")) << steps;
        EXPECT_NE(std::wstring::npos, steps.find(L"\n2. ")) << steps;
        for (const int id : {section.titleId, section.stepsId}) {
            RECT rect{};
            GetWindowRect(GetDlgItem(page, id), &rect);
            rects.push_back(rect);
        }
    }
    // The way to the boot hot keys names the USB page's button.
    const std::wstring hotkeys = gui_test::GetText(GetDlgItem(page, CManualDlg::kHotkeysId));
    EXPECT_NE(std::wstring::npos, hotkeys.find(RevealLiteralW(lit::UmCaptionHotkey))) << hotkeys;
    EXPECT_EQ(std::vector<std::wstring>{}, gui_test::ControlsOutsideTheirParents(page));
    for (std::size_t i = 0; i < rects.size(); ++i)
        for (std::size_t j = i + 1; j < rects.size(); ++j) {
            RECT overlap{};
            EXPECT_FALSE(IntersectRect(&overlap, &rects[i], &rects[j])) << i << " " << j;
        }
    EXPECT_FALSE(gui_test::CaptureWindow(main, L"app-manual-page").empty());
}

// A reboot preparation that waits for the go-ahead, as the real one does before the restart.
class WaitingReboot : public CRebootDlg {
public:
    explicit WaitingReboot(std::atomic<int>& result) : result_(result) {}

protected:
    unsigned RunRebootPrep() override {
        result_ = TheApp().WaitForReady() ? 1 : 0;
        return 0;
    }

private:
    std::atomic<int>& result_;
};

// A download that ignores the stop request until the test lets it go.
class StubbornDownload : public COsDownloadDlg {
public:
    explicit StubbornDownload(std::atomic<int>& destroyed) : destroyed_(destroyed) {}
    ~StubbornDownload() override { ++destroyed_; }
    UniqueHandle release{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> running{false};

protected:
    unsigned RunDownload() override {
        running = true;
        WaitForSingleObject(release.Get(), 20000);
        downloadState = 0;  // still uses its page after the stop request
        return 0;
    }

private:
    std::atomic<int>& destroyed_;
};

TEST_F(MainWindowTest, AWorkerWaitingForTheGoAheadEndsOnTheStopRequest) {
    std::atomic<int> ready{-1};
    auto reboot = std::make_unique<WaitingReboot>(ready);
    WaitingReboot* page = reboot.get();
    StartWith(nullptr, std::move(reboot));
    SendMessageW(main, WM_START_REBOOT_PREP, 0, 0);
    ASSERT_TRUE(page->rebootPrepThread.IsValid());
    const HANDLE thread = page->rebootPrepThread.Get();
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(thread, 50));  // it waits for readyEvent

    // Gives the go-ahead after a while in any case, so a worker that never sees the stop still ends
    // (and the test fails below instead of hanging).
    UniqueHandle past(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread watchdog([&] {
        if (WaitForSingleObject(past.Get(), 20000) == WAIT_TIMEOUT) SetEvent(app->readyEvent.Get());
    });
    window.reset();  // the end of the program: the page goes only after its thread
    SetEvent(past.Get());
    watchdog.join();
    EXPECT_TRUE(app->StopRequested());
    EXPECT_EQ(0, ready.load());  // it woke on the stop request, without the go-ahead
}

TEST_F(MainWindowTest, AWorkerThatDoesNotStopInTimeKeepsItsPage) {
    std::atomic<int> destroyed{0};
    auto download = std::make_unique<StubbornDownload>(destroyed);
    StubbornDownload* page = download.get();
    StartWith(std::move(download), nullptr);
    app->workerJoinTimeoutMs = 200;
    SendMessageW(main, WM_START_DOWNLOAD, 0, 0);
    ASSERT_TRUE(gui_test::WaitFor([&] { return page->running.load(); }));
    // Lets the worker go after a while in any case, so a window that waits without a limit still ends
    // (and the test fails below instead of hanging).
    UniqueHandle past(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<bool> watchdogReleased{false};
    std::thread watchdog([&] {
        if (WaitForSingleObject(past.Get(), 20000) != WAIT_TIMEOUT) return;
        watchdogReleased = true;
        SetEvent(page->release.Get());
    });

    window.reset();
    SetEvent(past.Get());
    EXPECT_FALSE(watchdogReleased.load());  // the window stopped waiting on its own
    EXPECT_EQ(0, destroyed.load());  // the page its thread still uses was not freed
    EXPECT_TRUE(app->WorkersStillRunning(0));

    // Once the worker ended, the application object goes normally (without ending the process).
    SetEvent(page->release.Get());
    watchdog.join();
    EXPECT_TRUE(gui_test::WaitFor([&] { return !app->WorkersStillRunning(0); }));
    app.reset();
    delete page;  // kept on purpose by the window; freed here once its thread is gone
}

TEST_F(MainWindowTest, AFailedRestartIsLoggedAndTold) {
    const std::wstring folder = FreshTempFolder(L"tarvik-shell-log");
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    const std::wstring logPath = folder + L"\\program.log";
    app->programLog.OpenProgramLog(logPath);
    machine.restartWorks = false;

    SendMessageW(main, WM_RESTART_AND_EXIT, 0, 0);
    EXPECT_TRUE(WindowGone());
    window.reset();
    EXPECT_TRUE(boxes.empty());
    app.reset();
    EXPECT_EQ(1, machine.restarts);
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), boxes[0].type);
    EXPECT_FALSE(boxes[0].autoClose);  // the user must read it
    // One line in the log, which the application object closed at its end (the file can go).
    std::ifstream file(std::filesystem::path(logPath), std::ios::binary);
    const std::string logged((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    file.close();
    EXPECT_NE(std::string::npos, logged.find(WideToAnsi(TextBeforeLineEnd(RevealLiteralW(lit::ShellRestartFailedLog)))))
        << logged;
    EXPECT_TRUE(DeleteTree(folder));
}

}  // namespace
