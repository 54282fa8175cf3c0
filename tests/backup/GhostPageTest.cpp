// The Ghost page on a simulated UEFI PC (system partition L:, data partition M: with the work folder):
// the backup path and its formats, the refusals of image paths on the system partition, the restore
// confirmation, and whole jobs with an engine that plays a script: files already present lead to the
// hand-off at once, a missing file is fetched and verified first, a file no link delivers and a missing
// engine bring the normal view back, and a job stopped during the download or after the hand-off
// leaves no boot entry, marker or hand-off file behind.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backup/CGhostDlg.h"
#include "catalog/CatalogueFiles.h"
#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/Ini.h"
#include "framework/GdiplusSession.h"
#include "framework/UiTask.h"
#include "framework/WorkerThread.h"
#include "machine/BootToolRecorder.h"
#include "reinstall/BootHandoff.h"
#include "reinstall/HandoffSession.h"
#include "tests/catalog/DownloadQueueFixture.h"
#include "tests/harness/GuiTest.h"
#include "tests/reinstall/HandoffFixture.h"
#include "texts/ghost_texts.h"
#include "texts/handoff_texts.h"

namespace {

using download_test::Md5Hex;
using download_test::Pattern;
using download_test::ScriptedEngine;

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// The machine record's lines about the awake state and the taskbar, in order.
std::vector<std::string> JobIndicatorLines(const std::string& record) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < record.size()) {
        std::size_t end = record.find('\n', start);
        if (end == std::string::npos) end = record.size();
        std::string line = record.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("execution-state ", 0) == 0 || line.rfind("taskbar ", 0) == 0) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

constexpr const char* kUefiPc = R"({"disks": [
    {"number": 0, "busType": 17, "sizeBytes": 107374182400, "style": "gpt", "partitions": [
        {"start": 1048576, "length": 104857600, "type": "esp", "name": "EFI system partition"},
        {"start": 105906176, "length": 32212254720, "type": "basic"},
        {"start": 32318160896, "length": 21474836480, "type": "basic"}]}],
  "volumes": [
    {"letter": "K:", "disk": 0, "partition": 1, "fileSystem": "FAT32", "root": "esp"},
    {"letter": "L:", "disk": 0, "partition": 2, "freeBytes": 10737418240, "root": "l"},
    {"letter": "M:", "disk": 0, "partition": 3, "freeBytes": 10737418240, "root": "m"}]})";

struct Box {
    std::wstring text;
    UINT type;
};

// The page with its file dialogs, its restart request and the moment after the hand-off in the test's hands.
class TestGhostPage : public CGhostDlg {
public:
    std::wstring nextChoice;  // what the next file dialog returns (empty: cancelled)
    std::atomic<int> restartRequests{0};
    std::function<void()> afterHandoff;

protected:
    bool AskBackupFile(const std::wstring&, const std::wstring&, std::wstring& path) override {
        path = nextChoice;
        return !path.empty();
    }
    bool AskRestoreFile(const std::wstring&, std::wstring& path) override {
        path = nextChoice;
        return !path.empty();
    }
    void RequestRestart() override { ++restartRequests; }
    void HandoffWritten() override {
        if (afterHandoff) afterHandoff();
    }
};

class GhostPage : public ::testing::Test {
protected:
    void SetUp() override {
        pc = std::make_unique<HandoffMachine>(kUefiPc);
        ASSERT_TRUE(pc->app);
        CTarvikApp& app = *pc->app;
        app.LoadSkinArchive();
        pc->folder.Write(L"esp\\EFI\\Microsoft\\Boot\\BCD", DefaultBootStoreText(true));
        store = ReadBytes(pc->folder / L"esp\\EFI\\Microsoft\\Boot\\BCD");
        pc->SetSystem(L"L:");
        app.workDir = L"M:\\TarvikWork";
        CreateDirectoryW((pc->folder / L"m\\TarvikWork").c_str(), nullptr);
        app.personalKey = L"key";
        app.shortPrefix = L"Tk";
        app.osName = L"Win10";
        app.os64Bit = 1;
        app.downloadPollMs = 20;
        app.stallSampleLimit = 1000;
        app.messageBoxHook = [this](const std::wstring& text, UINT type, bool) {
            std::lock_guard guard(boxLock);
            boxes.push_back({text, type});
            return boxAnswer.load();
        };
        SetDigestCacheLocation(L"M:\\TarvikWork", L"md5.ini", L"", L"md5", L"fixturekey");

        // Both files required and checked against the digest of what the scripted engine delivers (4 KiB).
        const auto describe = [](COnlinefileinfo& entry, const wchar_t* id, const wchar_t* title, const wchar_t* file) {
            entry.id = id;
            entry.title = title;
            entry.fileName = file;
            entry.expectedDigests = Md5Hex(Pattern(4096));
            entry.verifyMode = 1;
            entry.required = 1;
            entry.minSizeMiB = 0;
        };
        app.peEntries.resize(2);
        pe = &app.peEntries[1];
        describe(*pe, L"PE64", L"安装环境", L"boot.wim");
        app.reinstallPeIndex = 1;
        extra = &app.sharedExtraEntry;
        describe(*extra, L"GHOST", L"备份工具", L"ghost.7z");

        host = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 920, 460, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
        page = std::make_unique<TestGhostPage>();
        ASSERT_TRUE(page->CreateModeless(host));
        SetWindowPos(page->Handle(), nullptr, 0, 0, 920, 460, SWP_NOZORDER);
        ShowWindow(page->Handle(), SW_SHOW);
        page->RefreshBackupPath();
    }
    void TearDown() override {
        if (page && page->Handle()) DestroyWindow(page->Handle());
        page.reset();
        if (host) DestroyWindow(host);
        if (pc && pc->app) pc->app->downloadEngine.reset();
        pc.reset();
    }

    // Both files in the work folder, as a finished download would leave them.
    void PlaceFiles(bool peToo = true, bool extraToo = true) {
        if (peToo) pc->folder.Write(L"m\\TarvikWork\\boot.wim", Pattern(4096));
        if (extraToo) pc->folder.Write(L"m\\TarvikWork\\ghost.7z", Pattern(4096));
    }
    void LinkTo(COnlinefileinfo& entry, const std::wstring& address) {
        entry.links[entry.linkCount++] = static_cast<int>(pc->app->linkTable.size());
        pc->app->linkTable.push_back(CFileLinkInfo{kLinkPlain, address});
    }
    std::shared_ptr<ScriptedEngine> UseScript(ScriptedEngine::Script script) {
        auto engine = std::make_shared<ScriptedEngine>(std::move(script));
        pc->app->downloadEngine = engine;
        return engine;
    }
    std::vector<Box> Boxes() {
        std::lock_guard guard(boxLock);
        return boxes;
    }
    bool BoxSays(const std::wstring& part) {
        for (const Box& box : Boxes())
            if (Contains(box.text, part)) return true;
        return false;
    }
    bool Shown(const std::wstring& part) {
        for (const std::wstring& text : page->StatusHistory())
            if (Contains(text, part)) return true;
        return false;
    }
    bool BackToNormalView(DWORD timeoutMs = 30000) {
        return gui_test::WaitFor(
            [&] { return page->CurrentView() == CGhostDlg::kNormalView && page->JobThreadsIdle(); }, timeoutMs);
    }
    bool Restarted(DWORD timeoutMs = 30000) {
        return gui_test::WaitFor([&] { return page->restartRequests > 0 && page->JobThreadsIdle(); }, timeoutMs);
    }
    // The hand-off file's values, decrypted.
    std::map<std::wstring, std::wstring> HandoffValues() {
        std::map<std::wstring, std::wstring> values;
        CIni ini(HandoffFilePath());
        ini.SetSection(RevealLiteralW(lit::HandoffSection), true);
        const char* const keys[] = {lit::HandoffKeyJob, lit::HandoffKeyImage, lit::HandoffKeyTarget};
        for (const char* key : keys)
            values[RevealLiteralW(key)] = DecryptText(ini.ReadString(RevealLiteralW(key), L""), L"key");
        return values;
    }
    std::wstring Marker() { return pc->folder / (std::wstring(L"l\\") + RevealLiteralW(GhostMarkerName())); }
    std::wstring Bcd() { return pc->folder / L"esp\\EFI\\Microsoft\\Boot\\BCD"; }
    // Nothing of a hand-off is left: the store as it was, no marker, no hand-off file.
    void ExpectNoHandoffLeft() {
        EXPECT_EQ(ReadBytes(Bcd()), store);
        EXPECT_FALSE(PathExists(Marker()));
        EXPECT_FALSE(PathExists(HandoffFilePath()));
        EXPECT_FALSE(PathExists(Bcd() + L".ghostundo"));
        EXPECT_EQ(page->restartRequests.load(), 0);
        EXPECT_EQ(page->ghostJobRunning.load(), 0);
    }

    GdiplusSession gdiplus;
    std::unique_ptr<HandoffMachine> pc;
    std::string store;
    COnlinefileinfo* pe = nullptr;
    COnlinefileinfo* extra = nullptr;
    HWND host = nullptr;
    std::unique_ptr<TestGhostPage> page;  // made once the application object exists
    std::mutex boxLock;
    std::vector<Box> boxes;
    std::atomic<int> boxAnswer{IDYES};
};

TEST_F(GhostPage, BackupPathFollowsTheFormatAndNeverDoublesAnExtension) {
    const std::wstring original = L"M:\\TARVIKWORK\\BACKUP\\TK_WIN10_X64.GHO";
    EXPECT_EQ(page->BackupPath(), original);
    EXPECT_EQ(gui_test::GetText(GetDlgItem(page->Handle(), CGhostDlg::kBackupPathId)), original);
    EXPECT_EQ(gui_test::GetCheck(GetDlgItem(page->Handle(), CGhostDlg::kFormat1Id)), BST_CHECKED);

    gui_test::Click(GetDlgItem(page->Handle(), CGhostDlg::kFormat2Id));
    EXPECT_EQ(page->BackupPath(), L"M:\\TARVIKWORK\\BACKUP\\TK_WIN10_X64.WIM");
    gui_test::Click(GetDlgItem(page->Handle(), CGhostDlg::kFormat1Id));
    EXPECT_EQ(page->BackupPath(), original);
    EXPECT_EQ(gui_test::GetText(GetDlgItem(page->Handle(), CGhostDlg::kBackupPathId)), original);

    struct Case {
        const wchar_t* chosen;
        const wchar_t* taken;
        const wchar_t* afterFormat2;
    };
    const Case cases[] = {
        {L"M:\\images\\mine.gho", L"M:\\images\\mine.gho", L"M:\\images\\mine.WIM"},  // lower case: no second one
        {L"M:\\images\\mine", L"M:\\images\\mine.GHO", L"M:\\images\\mine.WIM"},
        {L"M:\\images\\mine.iso", L"M:\\images\\mine.iso.GHO", L"M:\\images\\mine.iso.WIM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.chosen, c.chosen + wcslen(c.chosen)));
        page->SetImageFormat(1);
        page->nextChoice = c.chosen;
        page->ChooseBackupFile();
        EXPECT_EQ(page->BackupPath(), c.taken);
        page->SetImageFormat(2);
        EXPECT_EQ(page->BackupPath(), c.afterFormat2);
        page->SetImageFormat(2);  // the same format again changes nothing
        EXPECT_EQ(page->BackupPath(), c.afterFormat2);
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(GhostPage, ImagesOnTheSystemPartitionAreRefused) {
    pc->app->systemDrive = L"C:";
    const std::wstring before = page->BackupPath();
    for (const wchar_t* path : {L"C:\\backup.gho", L"c:\\Images\\backup.GHO"}) {
        page->nextChoice = path;
        page->ChooseRestoreFile();
        EXPECT_TRUE(page->RestorePath().empty());
        page->ChooseBackupFile();
        EXPECT_EQ(page->BackupPath(), before);
    }
    ASSERT_EQ(Boxes().size(), 4u);
    for (const Box& box : Boxes()) {
        EXPECT_TRUE(box.type & MB_ICONERROR);
        EXPECT_TRUE(Contains(box.text, L"C:"));
    }
    EXPECT_TRUE(gui_test::GetText(GetDlgItem(page->Handle(), CGhostDlg::kRestorePathId)).empty());

    // A default path in a work folder on the system partition is not started either.
    pc->app->workDir = L"C:\\TarvikWork";
    page->RefreshBackupPath();
    page->StartBackup();
    EXPECT_EQ(page->CurrentView(), CGhostDlg::kNormalView);
    EXPECT_EQ(Boxes().size(), 5u);
}

TEST_F(GhostPage, RestoreNeedsAReadableImageAndSaysWhatItOverwrites) {
    // Nothing chosen: an error, nothing starts.
    page->StartRestore();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_TRUE(Boxes()[0].type & MB_ICONERROR);
    EXPECT_EQ(page->CurrentView(), CGhostDlg::kNormalView);

    // A chosen image that went away since.
    page->nextChoice = L"M:\\images\\gone.gho";
    page->ChooseRestoreFile();
    EXPECT_EQ(page->RestorePath(), L"M:\\images\\gone.gho");
    page->StartRestore();
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_TRUE(Contains(Boxes()[1].text, L"M:\\images\\gone.gho"));
    EXPECT_EQ(page->CurrentView(), CGhostDlg::kNormalView);

    // An image that gives no byte (empty here) cannot be restored either.
    pc->folder.Write(L"m\\images\\empty.gho", "");
    page->nextChoice = L"M:\\images\\empty.gho";
    page->ChooseRestoreFile();
    page->StartRestore();
    ASSERT_EQ(Boxes().size(), 3u);
    EXPECT_TRUE(Boxes()[2].type & MB_ICONERROR);
    EXPECT_TRUE(Contains(Boxes()[2].text, L"M:\\images\\empty.gho"));
    EXPECT_EQ(page->CurrentView(), CGhostDlg::kNormalView);

    // A readable image: the question names the system partition, its size and the image; "no" stops.
    pc->folder.Write(L"m\\images\\system.gho", "image");
    page->nextChoice = L"M:\\images\\system.gho";
    page->ChooseRestoreFile();
    boxAnswer = IDNO;
    page->StartRestore();
    ASSERT_EQ(Boxes().size(), 4u);
    const Box question = Boxes()[3];
    EXPECT_TRUE(question.type & MB_YESNO);
    EXPECT_TRUE(Contains(question.text, L"L:"));
    EXPECT_TRUE(Contains(question.text, FormatSize(32212254720ull)));
    EXPECT_TRUE(Contains(question.text, L"M:\\images\\system.gho"));
    EXPECT_EQ(page->CurrentView(), CGhostDlg::kNormalView);
    EXPECT_EQ(page->ghostJobRunning.load(), 0);
    EXPECT_FALSE(gui_test::CaptureWindow(page->Handle(), L"ghost-page-normal").empty());
}

TEST_F(GhostPage, BothFilesPresentLeadToTheBackupHandoffAtOnce) {
    PlaceFiles();
    const auto engine = UseScript([](const std::wstring&, int, DownloadTaskInfo& info) { info.status = kTaskFailed; });
    page->StartBackup();
    ASSERT_TRUE(Restarted());
    EXPECT_TRUE(engine->created.empty());
    EXPECT_EQ(page->CurrentJob(), CGhostDlg::kBackupJob);

    EXPECT_NE(ReadBytes(Bcd()), store);
    EXPECT_TRUE(Contains(pc->Listing(L"K:\\EFI\\Microsoft\\Boot\\BCD"), L"ramdisk=[M:]\\TarvikWork\\boot.wim"));
    EXPECT_FALSE(PathExists(Bcd() + L".ghostundo"));
    EXPECT_TRUE(PathExists(Marker()));
    const auto values = HandoffValues();
    EXPECT_EQ(values.at(RevealLiteralW(lit::HandoffKeyJob)), RevealLiteralW(lit::HandoffJobGhostBackup));
    EXPECT_EQ(values.at(RevealLiteralW(lit::HandoffKeyImage)), L"\\TARVIKWORK\\BACKUP\\TK_WIN10_X64.GHO");
    EXPECT_TRUE(PathExists(pc->folder / (std::wstring(L"m\\TarvikWork\\Backup\\TK_WIN10_X64") + RevealLiteralW(lit::HandoffCompanionSuffix))));
    // The hand-off thread hands the animation's end to the window thread.
    EXPECT_TRUE(gui_test::WaitFor([&] { return page->Animation().DisplayedMode() == CGIFControl::kSuccess; }, 10000));
}

TEST_F(GhostPage, AMissingFileIsFetchedAndVerifiedBeforeTheRestoreHandoff) {
    PlaceFiles(false, true);
    LinkTo(*pe, L"https://files.example/pe/boot.wim");
    const auto engine = UseScript([](const std::wstring&, int poll, DownloadTaskInfo& info) {
        info.status = poll < 3 ? kTaskTransferring : kTaskComplete;
        info.fraction = poll < 3 ? 0.5 : 1.0;
        info.speed = 1 << 20;
    });
    pc->folder.Write(L"m\\images\\system.wim", "image");
    page->nextChoice = L"M:\\images\\system.wim";
    page->ChooseRestoreFile();
    page->StartRestore();
    ASSERT_TRUE(Restarted());
    // The queue's scheme rewrite holds here on every system.
    ASSERT_EQ(engine->created.size(), 1u);
    EXPECT_EQ(engine->created[0].rfind(L"http://", 0), 0u) << std::string(engine->created[0].begin(), engine->created[0].end());
    EXPECT_TRUE(Shown(L"PE64"));
    EXPECT_EQ(ReadBytes(pc->folder / L"m\\TarvikWork\\boot.wim"), Pattern(4096));
    const auto values = HandoffValues();
    EXPECT_EQ(values.at(RevealLiteralW(lit::HandoffKeyJob)), RevealLiteralW(lit::HandoffJobGhostRestore));
    EXPECT_EQ(values.at(RevealLiteralW(lit::HandoffKeyImage)), L"\\images\\system.wim");
    EXPECT_EQ(values.at(RevealLiteralW(lit::HandoffKeyTarget)), RevealLiteralW(lit::HandoffTargetSystem));

    // Awake from the start to the hand-off, once; the taskbar busy, then the download's values, then
    // nothing: the restart is the program's to ask now.
    ASSERT_TRUE(gui_test::WaitFor([&] {
        const std::vector<std::string> lines = JobIndicatorLines(RecordText(pc->record));
        return !lines.empty() && lines.back() == "taskbar none";
    })) << Joined(JobIndicatorLines(RecordText(pc->record)));
    const std::vector<std::string> lines = JobIndicatorLines(RecordText(pc->record));
    const std::vector<std::string> expected = {"execution-state 0x80000001", "taskbar indeterminate", "taskbar normal",
                                               "execution-state 0x80000000", "taskbar none"};
    std::vector<std::string> awake;
    std::vector<std::string> taskbar;
    for (const std::string& line : lines) (line[0] == 'e' ? awake : taskbar).push_back(line);
    EXPECT_EQ((std::vector<std::string>{expected[0], expected[3]}), awake) << Joined(lines);
    ASSERT_FALSE(taskbar.empty());
    EXPECT_EQ(expected[1], taskbar.front()) << Joined(lines);
    EXPECT_NE(taskbar.end(), std::find(taskbar.begin(), taskbar.end(), expected[2])) << Joined(lines);
    EXPECT_EQ(expected[4], taskbar.back()) << Joined(lines);
}

TEST_F(GhostPage, AFailedJobReturnsToTheNormalViewWithAMessage) {
    struct Case {
        const char* name;
        bool engine;
        const wchar_t* boxPart;
    };
    const Case cases[] = {
        // The queue keeps an engine it once had: the case without one comes first.
        {"no download engine", false, L"下载引擎"},
        {"the installer environment on no link", true, L"PE64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard guard(boxLock);
            boxes.clear();
        }
        PlaceFiles(false, true);
        DeleteFileW((pc->folder / L"m\\TarvikWork\\boot.wim").c_str());
        pe->localState = kLocalNotChecked;
        pe->linkCount = 0;
        LinkTo(*pe, L"https://a.example/nostart");
        LinkTo(*pe, L"https://b.example/pe.wim");
        if (c.engine) {
            UseScript([](const std::wstring&, int, DownloadTaskInfo& info) {
                info.status = kTaskEnded;
                info.errorCode = 404;
            });
        } else {
            pc->app->downloadEngine.reset();  // the tools folder holds no engine
        }
        page->StartBackup();
        ASSERT_TRUE(BackToNormalView());
        EXPECT_TRUE(BoxSays(c.boxPart));
        ExpectNoHandoffLeft();
        EXPECT_TRUE(gui_test::IsVisible(GetDlgItem(page->Handle(), CGhostDlg::kStartBackupId)));
        // A failed job lets the computer sleep again and leaves the error on the taskbar button.
        const std::vector<std::string> lines = JobIndicatorLines(RecordText(pc->record));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ("taskbar error", lines.back()) << Joined(lines);
        int set = 0;
        int released = 0;
        for (const std::string& line : lines) {
            set += line == "execution-state 0x80000001";
            released += line == "execution-state 0x80000000";
        }
        EXPECT_EQ(set, released) << Joined(lines);
        EXPECT_GE(set, 1) << Joined(lines);
    }
}

TEST_F(GhostPage, AJobStoppedDuringTheDownloadLeavesNothing) {
    PlaceFiles(false, true);
    LinkTo(*pe, L"https://files.example/pe/boot.wim");
    UseScript([](const std::wstring&, int, DownloadTaskInfo& info) {
        info.status = kTaskTransferring;
        info.fraction = 0.25;  // exact in binary: the same percentage on both architectures
        info.speed = 1 << 20;
    });
    page->StartBackup();
    ASSERT_TRUE(gui_test::WaitFor([&] { return Shown(L"25%"); }, 30000));
    EXPECT_EQ(page->ghostJobRunning.load(), 1);
    EXPECT_FALSE(gui_test::IsVisible(GetDlgItem(page->Handle(), CGhostDlg::kStartBackupId)));
    EXPECT_TRUE(gui_test::IsVisible(GetDlgItem(page->Handle(), CGhostDlg::kStatusId)));
    EXPECT_FALSE(gui_test::CaptureWindow(page->Handle(), L"ghost-page-progress").empty());
    page->StopGhostJob();
    ASSERT_TRUE(BackToNormalView());
    ExpectNoHandoffLeft();
    EXPECT_TRUE(Boxes().size() == 1u);  // only the question before the start
}

TEST_F(GhostPage, AJobStoppedAfterTheHandoffPutsTheBootStoreBack) {
    PlaceFiles();
    UseScript([](const std::wstring&, int, DownloadTaskInfo& info) { info.status = kTaskFailed; });
    std::atomic<bool> handoffWasThere{false};
    page->afterHandoff = [&] {
        handoffWasThere = PathExists(HandoffFilePath()) && PathExists(Marker()) && ReadBytes(Bcd()) != store;
        // The user stops the job (the main window's close question answered with yes) right now.
        PostTask(page->Handle(), [&] { page->StopGhostJob(); });
        gui_test::WaitFor([&] { return page->StopRequested(); }, 10000);
    };
    page->StartBackup();
    ASSERT_TRUE(BackToNormalView());
    EXPECT_TRUE(handoffWasThere);
    ExpectNoHandoffLeft();
    EXPECT_FALSE(PathExists(pc->folder / (std::wstring(L"m\\TarvikWork\\Backup\\TK_WIN10_X64") + RevealLiteralW(lit::HandoffCompanionSuffix))));
}

// While a reinstall prepares its restart (it holds the hand-off), neither Ghost job starts.
TEST_F(GhostPage, NoJobStartsWhileAReinstallPreparesItsRestart) {
    PlaceFiles();
    UseScript([](const std::wstring&, int, DownloadTaskInfo& info) { info.status = kTaskFailed; });
    const std::shared_ptr<HandoffSession> reinstall = HandoffSession::Begin(HandoffJob::kReinstall);
    ASSERT_TRUE(reinstall);
    page->StartBackup();
    pc->folder.Write(L"m\\images\\system.gho", "image");
    page->nextChoice = L"M:\\images\\system.gho";
    page->ChooseRestoreFile();
    page->StartRestore();
    EXPECT_EQ(page->CurrentView(), CGhostDlg::kNormalView);
    ASSERT_EQ(Boxes().size(), 2u);
    for (const Box& box : Boxes()) EXPECT_TRUE(Contains(box.text, RevealLiteralW(lit::GhostBusy)));
    ExpectNoHandoffLeft();
    reinstall->Undo();
    page->StartBackup();
    ASSERT_TRUE(Restarted());
}

// Stopping never waits on the window's thread: the call returns while the hand-off thread is still
// in a step, and that thread then undoes what it made.
TEST_F(GhostPage, StoppingDoesNotWaitForTheHandoffThread) {
    PlaceFiles();
    UseScript([](const std::wstring&, int, DownloadTaskInfo& info) { info.status = kTaskFailed; });
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> returned{false};
    page->afterHandoff = [&] {
        // The hand-off thread is held here until the test lets it go.
        PostTask(page->Handle(), [&] {
            page->StopGhostJob();
            returned = true;
        });
        WaitForSingleObject(release, 60000);
    };
    page->StartBackup();
    ASSERT_TRUE(gui_test::WaitFor([&] { return returned.load(); }, 10000));
    EXPECT_FALSE(page->JobThreadsIdle());  // the stop came back while the thread still ran
    SetEvent(release);
    ASSERT_TRUE(BackToNormalView());
    CloseHandle(release);
    ExpectNoHandoffLeft();
}

}  // namespace
