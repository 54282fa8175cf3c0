// The download page in a window of its own, its job run by the page's own thread procedure against the
// real engine and the local test server; the main window is a stand-in that records the workflow
// messages, and message boxes are answered by the application's hook.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <process.h>

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "DownloadQueueFixture.h"
#include "foundation/ProtectedLiteral.h"
#include "app/WorkflowMessages.h"
#include "catalog/COsDownloadDlg.h"
#include "framework/GdiplusSession.h"
#include "machine/SimulatedMachine.h"
#include "ui/CColorText_Static.h"
#include "ui/MessageBox.h"
#include "texts/download_texts.h"

using namespace download_test;

namespace {

constexpr DWORD kJobDeadlineMs = 60000;  // a guard against a hung test, not a measurement
constexpr std::size_t kSmall = 256 * 1024;

std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

struct Box {
    std::wstring text;
    UINT type;
    bool autoClose;
};

class DownloadPageTest : public ::testing::Test, public DownloadFixture {
protected:
    void SetUp() override {
        if (server.empty()) GTEST_SKIP() << "TARVIK_TEST_SERVER is not set";
        app.LoadSkinArchive();
        app.messageBoxHook = [this](const std::wstring& text, UINT type, bool autoClose) {
            boxes.push_back({text, type, autoClose});
            return boxAnswer;
        };
        app.reinstallPeIndex = -1;
        app.selectedOsIndex = 0;
        app.selectedOsTab = 1;

        WNDCLASSW type{};
        type.lpfnWndProc = &DownloadPageTest::MainProc;
        type.hInstance = GetModuleHandleW(nullptr);
        type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        type.lpszClassName = L"DownloadPageTestMain";
        RegisterClassW(&type);
        RECT frame{0, 0, 920, 460};
        AdjustWindowRect(&frame, WS_POPUP, FALSE);
        main = CreateWindowExW(0, type.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0, frame.right - frame.left,
                               frame.bottom - frame.top, nullptr, nullptr, type.hInstance, nullptr);
        ASSERT_NE(nullptr, main);
        SetWindowLongPtrW(main, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        page = std::make_unique<COsDownloadDlg>();
        ASSERT_TRUE(page->CreateModeless(main));
        MoveWindow(page->Handle(), 0, 0, 920, 460, TRUE);
        ShowWindow(page->Handle(), SW_SHOW);
        page->ShowWorkDir();
    }
    void TearDown() override {
        JoinJob();
        page.reset();
        app.machine = nullptr;
        if (main) DestroyWindow(main);
        if (front) DestroyWindow(front);
    }

    // The sandbox's machine records the execution state, the taskbar and the flashes.
    void RecordTheMachine() { app.machine = &machine; }
    std::vector<std::string> Record() const {
        std::vector<std::string> lines;
        std::string line;
        for (const char c : ReadBytes(recordPath) + "\n") {
            if (c == '\r') continue;
            if (c != '\n') {
                line += c;
                continue;
            }
            if (!line.empty() && line != "<missing>") lines.push_back(line);
            line.clear();
        }
        return lines;
    }
    static int Count(const std::vector<std::string>& lines, const std::string& wanted) {
        int count = 0;
        for (const std::string& line : lines) count += line == wanted ? 1 : 0;
        return count;
    }
    static int IndexOf(const std::vector<std::string>& lines, const std::string& wanted) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == wanted) return static_cast<int>(i);
        return -1;
    }
    static std::vector<std::string> TaskbarLines(const std::vector<std::string>& lines) {
        std::vector<std::string> taskbar;
        for (const std::string& line : lines)
            if (line.rfind("taskbar ", 0) == 0) taskbar.push_back(line);
        return taskbar;
    }
    static std::string Joined(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }
    // Another program's window stands in front of the page's window.
    void PutAnotherWindowInFront() {
        front = CreateWindowExW(0, L"STATIC", L"front", WS_POPUP | WS_VISIBLE, 200, 200, 200, 100, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(nullptr, front);
        SetForegroundWindow(front);
        ASSERT_TRUE(gui_test::WaitFor([&] {
            gui_test::LetPostedMessagesRun(front);
            return GetForegroundWindow() == front;
        }));
    }
    void PutThePageInFront() {
        SetForegroundWindow(main);
        ASSERT_TRUE(gui_test::WaitFor([&] {
            gui_test::LetPostedMessagesRun(main);
            return GetForegroundWindow() == main;
        }));
    }
    COLORREF StatusColour() const {
        const auto* line = dynamic_cast<CColorText_Static*>(Window::FromHandle(Control(COsDownloadDlg::kStatusLineId)));
        return line ? line->TextColor() : CLR_INVALID;
    }


    static LRESULT CALLBACK MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<DownloadPageTest*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && (message == WM_PAGE_NAVIGATE || message == WM_START_REBOOT_PREP)) {
            self->messages.push_back({message, static_cast<LONG_PTR>(lParam)});
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    // The main window's WM_START_DOWNLOAD: the page's thread procedure on a thread of its own.
    void StartJob() {
        JoinJob();
        const auto thread = _beginthreadex(nullptr, 0, &COsDownloadDlg::DownloadThread, page.get(), 0, nullptr);
        ASSERT_NE(0u, thread);
        job.Reset(reinterpret_cast<HANDLE>(thread));
    }
    void JoinJob() {
        if (!job.IsValid()) return;
        EXPECT_TRUE(gui_test::WaitFor([&] { return WaitForSingleObject(job.Get(), 0) == WAIT_OBJECT_0; }, kJobDeadlineMs));
        job.Reset();
    }
    // Waits until the job ended: finished (Next enabled) or failed (the status line says so).
    void WaitForJobEnd() {
        EXPECT_TRUE(gui_test::WaitFor(
            [&] {
                gui_test::LetPostedMessagesRun(page->Handle());
                return page->downloadState == 0 && job.IsValid() && WaitForSingleObject(job.Get(), 0) == WAIT_OBJECT_0 &&
                       !gui_test::IsVisible(Control(COsDownloadDlg::kPauseId));
            },
            kJobDeadlineMs))
            << Line(COsDownloadDlg::kStatusLineId).size();
        gui_test::LetPostedMessagesRun(page->Handle());
    }

    HWND Control(int id) const { return GetDlgItem(page->Handle(), id); }
    std::wstring Line(int id) const { return gui_test::GetText(Control(id)); }
    bool Navigated(LONG_PTR step) const {
        for (const auto& [message, value] : messages)
            if (message == WM_PAGE_NAVIGATE && value == step) return true;
        return false;
    }
    bool RebootPrepStarted() const {
        for (const auto& [message, value] : messages)
            if (message == WM_START_REBOOT_PREP) return true;
        return false;
    }


    GdiplusSession gdiplus;
    const std::wstring recordPath = folder / L"machine-record.txt";
    SimulatedMachine machine{recordPath};
    HWND main = nullptr;
    HWND front = nullptr;
    std::unique_ptr<COsDownloadDlg> page;
    UniqueHandle job;
    std::vector<Box> boxes;
    int boxAnswer = IDNO;
    std::vector<std::pair<UINT, LONG_PTR>> messages;
};

TEST_F(DownloadPageTest, MissingFilesAreDownloadedWithProgressShownAndTheNextQuestionFollows) {
    UseRealEngine(app);
    const std::size_t size = 1u << 20;
    const std::string image = Pattern(size);
    const std::string pe = Pattern(kSmall);
    app.osEntries.push_back(MakeEntry(L"os", {Missing(), Gen(size, L"slow=300000&noranges=1")}, Md5Hex(image)));
    app.peEntries.push_back(MakeEntry(L"pe", {Gen(kSmall)}, Md5Hex(pe)));
    app.reinstallPeIndex = 0;
    app.installExtraEntry = MakeEntry(L"extra", {Missing()}, Md5Hex(pe));
    app.installExtraEntry.required = 0;
    EXPECT_EQ(Text(lit::DlItemGathering), Line(COsDownloadDlg::kItemLineId));
    EXPECT_FALSE(gui_test::IsEnabled(Control(COsDownloadDlg::kNextId)));
    EXPECT_EQ(BST_CHECKED, gui_test::GetCheck(Control(COsDownloadDlg::kAutoContinueId)));

    StartJob();
    // While the image arrives: its name, a speed, a size and a progress bar on their way.
    // (A time left is shown once the engine measures a speed.)
    const std::wstring idleRemaining = Text(lit::DlRemainingIdle);
    const std::wstring unknownRemaining = Text(lit::DlRemainingUnknown);
    ASSERT_TRUE(gui_test::WaitFor(
        [&] {
            const std::wstring remaining = Line(COsDownloadDlg::kRemainingLineId);
            return !remaining.empty() && remaining != idleRemaining && remaining != unknownRemaining &&
                   SendMessageW(Control(COsDownloadDlg::kProgressId), PBM_GETPOS, 0, 0) > 0;
        },
        kJobDeadlineMs))
        << "remaining '" << Line(COsDownloadDlg::kRemainingLineId) << "', status '"
        << Line(COsDownloadDlg::kStatusLineId) << "', item '" << Line(COsDownloadDlg::kItemLineId)
        << "', progress " << SendMessageW(Control(COsDownloadDlg::kProgressId), PBM_GETPOS, 0, 0);
    EXPECT_NE(Text(lit::DlSpeedIdle), Line(COsDownloadDlg::kSpeedLineId));
    EXPECT_EQ(FormatLiteralW(lit::DlItemDownloadingPattern, L"标题 os"), Line(COsDownloadDlg::kItemLineId));
    EXPECT_EQ(FormatLiteralW(lit::DlSizePattern, 1.0), Line(COsDownloadDlg::kSizeLineId));
    EXPECT_EQ(1, page->downloadState.load());
    EXPECT_TRUE(gui_test::IsVisible(Control(COsDownloadDlg::kPauseId)));
    EXPECT_TRUE(gui_test::IsVisible(Control(COsDownloadDlg::kBackId)));
    EXPECT_FALSE(gui_test::CaptureWindow(main, L"download-page-downloading").empty());

    WaitForJobEnd();
    EXPECT_TRUE(gui_test::IsEnabled(Control(COsDownloadDlg::kNextId)));
    EXPECT_EQ(Text(lit::DlItemFinished), Line(COsDownloadDlg::kItemLineId));
    EXPECT_EQ(Text(lit::DlStatusFinished), Line(COsDownloadDlg::kStatusLineId));
    EXPECT_TRUE(image == ReadBytes(PathOf(app.osEntries[0])));
    EXPECT_TRUE(pe == ReadBytes(PathOf(app.peEntries[0])));
    EXPECT_EQ("<missing>", ReadBytes(PathOf(app.installExtraEntry)).substr(0, 16)) << "the optional extra was skipped";
    // Auto-continue asked the Next question (answered No here: the page stays).
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(Text(lit::DlAskRestart), boxes[0].text);
    EXPECT_TRUE(boxes[0].autoClose);
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(gui_test::CaptureWindow(main, L"download-page-finished").empty());

    // Next by hand, answered Yes: on to the restart page, whose preparation starts.
    boxAnswer = IDYES;
    gui_test::Click(Control(COsDownloadDlg::kNextId));
    EXPECT_TRUE(Navigated(1));
    EXPECT_TRUE(RebootPrepStarted());
}

TEST_F(DownloadPageTest, FilesAlreadyPresentFinishTheJobAtOnceAndAutoContinueGoesOn) {
    app.downloadEngine = std::make_shared<ScriptedEngine>([](const std::wstring&, int, DownloadTaskInfo&) {
        ADD_FAILURE() << "nothing is downloaded";
    });
    const std::string image = Pattern(kSmall);
    app.osEntries.push_back(MakeEntry(L"os", {Gen(kSmall)}, Md5Hex(image)));
    folder.Write(L"work\\os.bin", image);
    boxAnswer = IDYES;
    StartJob();
    WaitForJobEnd();
    EXPECT_EQ(Text(lit::DlItemFinished), Line(COsDownloadDlg::kItemLineId));
    ASSERT_EQ(1u, boxes.size());
    EXPECT_TRUE(Navigated(1));
    EXPECT_TRUE(RebootPrepStarted());
}

TEST_F(DownloadPageTest, AJobThatCannotGetItsFilesSaysWhyAndOffersOnlyBack) {
    const struct Case {
        const char* name;
        bool engine;
        std::vector<std::wstring> links;
        int minSizeMiB;
        std::wstring status;
    } cases[] = {
        // First: once the page has an engine, it keeps it.
        {"no engine", false, {Gen(kSmall)}, 0, FormatLiteralW(lit::DlStatusEnginePattern, -1)},
        {"an image without links", true, {}, 0, FormatLiteralW(lit::DlStatusFailedPattern, Text(lit::DlFailureNoLinkLeft).c_str())},
        {"a 4 MiB file where 5 MiB are the least", true, {Gen(4u << 20)}, 5,
         FormatLiteralW(lit::DlStatusFailedPattern, Text(lit::DlFailureNoLinkLeft).c_str())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.downloadEngine.reset();
        if (c.engine) UseRealEngine(app);
        app.toolsDir = folder / L"no-tools";
        app.osEntries.assign(1, MakeEntry(L"os" + std::to_wstring(serial), c.links, Md5Hex(Pattern(4u << 20))));
        app.osEntries[0].minSizeMiB = c.minSizeMiB;
        StartJob();
        WaitForJobEnd();
        EXPECT_EQ(c.status, Line(COsDownloadDlg::kStatusLineId));
        EXPECT_FALSE(gui_test::IsEnabled(Control(COsDownloadDlg::kNextId)));
        EXPECT_TRUE(gui_test::IsVisible(Control(COsDownloadDlg::kBackId)));
        EXPECT_EQ("<missing>", ReadBytes(PathOf(app.osEntries[0])).substr(0, 16));
        EXPECT_TRUE(boxes.empty());
    }
    EXPECT_FALSE(gui_test::CaptureWindow(main, L"download-page-failed").empty());
}

TEST_F(DownloadPageTest, ADownloadRunToTheEndKeepsTheComputerAwakeOnceAndShowsItsProgressOnTheTaskbar) {
    RecordTheMachine();
    UseRealEngine(app);
    const std::size_t size = 1u << 20;
    app.osEntries.push_back(MakeEntry(L"os", {Gen(size, L"slow=400000&noranges=1")}, Md5Hex(Pattern(size))));
    gui_test::Click(Control(COsDownloadDlg::kAutoContinueId));  // no question at the end
    StartJob();
    WaitForJobEnd();
    ASSERT_EQ(Text(lit::DlStatusFinished), Line(COsDownloadDlg::kStatusLineId));

    const std::vector<std::string> record = Record();
    EXPECT_EQ(1, Count(record, "execution-state 0x80000001")) << Joined(record);
    EXPECT_EQ(1, Count(record, "execution-state 0x80000000")) << Joined(record);
    EXPECT_LT(IndexOf(record, "execution-state 0x80000001"), IndexOf(record, "execution-state 0x80000000"));
    const std::vector<std::string> taskbar = TaskbarLines(record);
    ASSERT_GE(taskbar.size(), 3u) << Joined(record);
    EXPECT_EQ("taskbar indeterminate", taskbar.front()) << Joined(record);
    EXPECT_GE(IndexOf(taskbar, "taskbar normal"), 1) << Joined(record);
    EXPECT_EQ("taskbar none", taskbar.back()) << Joined(record);
    EXPECT_EQ(0, Count(record, "taskbar error")) << Joined(record);
    EXPECT_EQ(COsDownloadDlg::kStatusColour, StatusColour());
}

TEST_F(DownloadPageTest, AQuestionCallsTheUserBackOnlyWhileAnotherWindowIsInFront) {
    RecordTheMachine();
    app.mainWindow = main;
    PutThePageInFront();
    ShowMessageBox(L"问题", MB_YESNO | MB_ICONQUESTION, false);
    EXPECT_EQ(0, Count(Record(), "flash")) << Joined(Record());
    PutAnotherWindowInFront();
    ShowMessageBox(L"问题", MB_YESNO | MB_ICONQUESTION, false);
    EXPECT_EQ(1, Count(Record(), "flash")) << Joined(Record());
    app.mainWindow = nullptr;
}

TEST_F(DownloadPageTest, AFailedJobShowsTheErrorOnTheTaskbarInRedAndCallsTheUserBack) {
    RecordTheMachine();
    UseRealEngine(app);
    app.osEntries.push_back(MakeEntry(L"os", {}, Md5Hex(Pattern(kSmall))));
    PutAnotherWindowInFront();
    StartJob();
    WaitForJobEnd();
    ASSERT_EQ(FormatLiteralW(lit::DlStatusFailedPattern, Text(lit::DlFailureNoLinkLeft).c_str()),
              Line(COsDownloadDlg::kStatusLineId));
    EXPECT_EQ(COsDownloadDlg::kFailureColour, StatusColour());

    const std::vector<std::string> record = Record();
    EXPECT_EQ(1, Count(record, "execution-state 0x80000001")) << Joined(record);
    EXPECT_EQ(1, Count(record, "execution-state 0x80000000")) << Joined(record);
    const std::vector<std::string> taskbar = TaskbarLines(record);
    ASSERT_FALSE(taskbar.empty()) << Joined(record);
    EXPECT_EQ("taskbar error", taskbar.back()) << Joined(record);
    EXPECT_EQ(1, Count(record, "flash")) << Joined(record);
    EXPECT_FALSE(gui_test::CaptureWindow(main, L"download-page-failed-red").empty());

    // The next job starts in the information colour again.
    app.osEntries.assign(1, MakeEntry(L"os2", {Gen(kSmall)}, Md5Hex(Pattern(kSmall))));
    gui_test::Click(Control(COsDownloadDlg::kAutoContinueId));
    StartJob();
    WaitForJobEnd();
    EXPECT_EQ(Text(lit::DlStatusFinished), Line(COsDownloadDlg::kStatusLineId));
    EXPECT_EQ(COsDownloadDlg::kStatusColour, StatusColour());
    const std::vector<std::string> again = Record();
    EXPECT_EQ(2, Count(again, "execution-state 0x80000001")) << Joined(again);
    EXPECT_EQ(2, Count(again, "execution-state 0x80000000")) << Joined(again);
    EXPECT_EQ("taskbar none", TaskbarLines(again).back()) << Joined(again);
}

TEST_F(DownloadPageTest, APausedDownloadLetsTheComputerSleepAndAStopLetsGo) {
    RecordTheMachine();
    UseRealEngine(app);
    const std::size_t size = 2u << 20;
    app.osEntries.push_back(MakeEntry(L"os", {Gen(size, L"slow=100000&noranges=1")}, Md5Hex(Pattern(size))));
    StartJob();
    ASSERT_TRUE(gui_test::WaitFor([&] { return page->Queue().EngineTask() != 0 && page->downloadState == 1; },
                                  kJobDeadlineMs));
    gui_test::Click(Control(COsDownloadDlg::kPauseId));
    ASSERT_EQ(2, page->downloadState.load());
    std::vector<std::string> record = Record();
    EXPECT_EQ(1, Count(record, "execution-state 0x80000001")) << Joined(record);
    EXPECT_EQ(1, Count(record, "execution-state 0x80000000")) << Joined(record);
    EXPECT_EQ("taskbar paused", TaskbarLines(record).back()) << Joined(record);

    gui_test::Click(Control(COsDownloadDlg::kPauseId));
    ASSERT_EQ(1, page->downloadState.load());
    record = Record();
    EXPECT_EQ(2, Count(record, "execution-state 0x80000001")) << Joined(record);
    EXPECT_EQ("taskbar normal", TaskbarLines(record).back()) << Joined(record);

    page->StopDownload();
    record = Record();
    EXPECT_EQ(2, Count(record, "execution-state 0x80000000")) << Joined(record);
    EXPECT_EQ("taskbar none", TaskbarLines(record).back()) << Joined(record);
}

TEST_F(DownloadPageTest, PauseThenBackAsksNothingAndTheNextJobReplacesThePausedOne) {
    UseRealEngine(app);
    const std::size_t size = 2u << 20;
    app.osEntries.push_back(MakeEntry(L"os", {Gen(size, L"slow=100000&noranges=1")}, Md5Hex(Pattern(size))));
    StartJob();
    ASSERT_TRUE(gui_test::WaitFor([&] { return page->Queue().EngineTask() != 0 && page->downloadState == 1; },
                                  kJobDeadlineMs));
    gui_test::Click(Control(COsDownloadDlg::kPauseId));
    EXPECT_EQ(2, page->downloadState.load());
    EXPECT_EQ(Text(lit::DlStatusPaused), Line(COsDownloadDlg::kStatusLineId));
    EXPECT_FALSE(gui_test::CaptureWindow(main, L"download-page-paused").empty());

    gui_test::Click(Control(COsDownloadDlg::kBackId));
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(Navigated(-2));
    EXPECT_EQ(1, app.backFromDownload);
    EXPECT_EQ(2, page->downloadState.load()) << "the paused job is left as it is";

    // The selection page's Next starts the job again, with another choice: it replaces the paused one.
    const std::string other = Pattern(kSmall);
    app.osEntries.push_back(MakeEntry(L"other", {Gen(kSmall)}, Md5Hex(other)));
    app.selectedOsIndex = 1;
    gui_test::Click(Control(COsDownloadDlg::kAutoContinueId));
    EXPECT_EQ(BST_UNCHECKED, gui_test::GetCheck(Control(COsDownloadDlg::kAutoContinueId)));
    StartJob();
    WaitForJobEnd();
    EXPECT_EQ(Text(lit::DlStatusFinished), Line(COsDownloadDlg::kStatusLineId));
    EXPECT_TRUE(other == ReadBytes(PathOf(app.osEntries[1])));
    EXPECT_TRUE(boxes.empty()) << "auto-continue is off";
}

TEST_F(DownloadPageTest, BackWhileDownloadingAsksAndStopsOnlyOnYes) {
    UseRealEngine(app);
    const std::size_t size = 2u << 20;
    app.osEntries.push_back(MakeEntry(L"os", {Gen(size, L"slow=100000&noranges=1")}, Md5Hex(Pattern(size))));
    StartJob();
    ASSERT_TRUE(gui_test::WaitFor([&] { return page->Queue().EngineTask() != 0 && page->downloadState == 1; },
                                  kJobDeadlineMs));
    boxAnswer = IDNO;
    gui_test::Click(Control(COsDownloadDlg::kBackId));
    ASSERT_EQ(1u, boxes.size());
    EXPECT_FALSE(boxes[0].autoClose);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(1, page->downloadState.load());

    boxAnswer = IDYES;
    gui_test::Click(Control(COsDownloadDlg::kBackId));
    EXPECT_EQ(0, page->downloadState.load());
    EXPECT_EQ(0, page->Queue().EngineTask());
    EXPECT_TRUE(Navigated(-2));
    EXPECT_EQ(1, app.backFromDownload);
}

}  // namespace
