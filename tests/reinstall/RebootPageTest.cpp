// The reboot preparation page on a simulated UEFI PC: only the ticked user folders are saved, with
// the counter in the status line; the boot entry, marker and hand-off file are written; the restart
// is asked only once readyEvent is signalled (the waiting text shows until then); a file that could
// not be saved is shown before anything changes, and "no" stops without touching the boot set-up.
#include <gtest/gtest.h>

#include <windows.h>
#include <process.h>
#include <shlobj.h>

#include <atomic>
#include <mutex>
#include <vector>
#include <set>
#include <string>

#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "framework/Dialog.h"
#include "framework/WorkerThread.h"
#include "machine/BootToolRecorder.h"
#include "reinstall/BootHandoff.h"
#include "reinstall/CRebootDlg.h"
#include "reinstall/HandoffSession.h"
#include "reinstall/UserFolderBackup.h"
#include "tests/harness/GuiTest.h"
#include "tests/reinstall/HandoffFixture.h"
#include "texts/handoff_texts.h"
#include "framework/TextConvert.h"

namespace {

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The record's lines that begin with `prefix`, in order.
std::vector<std::string> RecordLinesOf(const std::string& record, const std::string& prefix) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < record.size()) {
        std::size_t end = record.find('\n', start);
        if (end == std::string::npos) end = record.size();
        std::string line = record.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

constexpr const char* kUefiPc = R"({"disks": [
    {"number": 0, "busType": 17, "sizeBytes": 107374182400, "style": "gpt", "partitions": [
        {"start": 1048576, "length": 104857600, "type": "esp", "name": "EFI system partition"},
        {"start": 105906176, "length": 53687091200, "type": "basic"},
        {"start": 53793997824, "length": 21474836480, "type": "basic"}]}],
  "volumes": [
    {"letter": "K:", "disk": 0, "partition": 1, "fileSystem": "FAT32", "root": "esp"},
    {"letter": "C:", "disk": 0, "partition": 2, "freeBytes": 10737418240},
    {"letter": "L:", "disk": 0, "partition": 3, "freeBytes": 10737418240, "root": "l"}],
  "folderLinks": [
    {"folder": "user/桌面 folder/Projects", "target": "L:\\Data\\Projects"},
    {"folder": "L:\\Data\\Projects\\Back", "target": "L:\\Data\\Projects"},
    {"folder": "user/桌面 folder/Elsewhere", "target": "K:\\Stuff"},
    {"folder": "user/桌面 folder/Broken"}],
  "unreadableFolders": ["user/桌面 folder/Private"],
  "windowsVersion": "10.0.19045",
  "networkAdapters": [{"name": "Intel(R) Ethernet Connection I219-V", "inf": "oem3.inf"}],
  "wifiProfiles": [{"name": "HomeNet", "key": "s3cret-passphrase"}],
  "toolFailures": [{"program": "pnputil.exe", "arguments": "坏", "exitCode": 5}]})";

// The page with the user's folders, the backup options and the restart request in the test's hands.
class TestRebootPage : public CRebootDlg {
public:
    std::wstring foldersRoot;
    std::set<int> ticked;
    bool favoritesMissing = false;
    std::atomic<int> restartRequests{0};

protected:
    std::wstring UserFolderPath(int shellFolderId) override {
        switch (shellFolderId) {
            case CSIDL_DESKTOPDIRECTORY: return foldersRoot + L"\\桌面 folder";
            case CSIDL_PERSONAL: return foldersRoot + L"\\Documents";
            case CSIDL_FAVORITES: return favoritesMissing ? foldersRoot + L"\\no such folder" : foldersRoot + L"\\Favorites";
            default: return {};
        }
    }
    bool BackupOptionTicked(int option) override { return ticked.count(option) != 0; }
    void RequestRestart() override { ++restartRequests; }
    void RequestBack() override { ++backRequests; }
    void RequestRetry() override { ++retryRequests; }

public:
    std::atomic<int> backRequests{0};
    std::atomic<int> retryRequests{0};
};

class RebootPage : public ::testing::Test {
protected:
    void SetUp() override {
        pc = std::make_unique<HandoffMachine>(kUefiPc);
        ASSERT_TRUE(pc->app);
        CTarvikApp& app = *pc->app;
        app.LoadSkinArchive();
        pc->folder.Write(L"esp\\EFI\\Microsoft\\Boot\\BCD", DefaultBootStoreText(true));
        store = ReadBytes(pc->folder / L"esp\\EFI\\Microsoft\\Boot\\BCD");
        pc->folder.Write(L"l\\TarvikWork\\pe\\boot.wim", "wim");
        pc->SetSystem(L"C:");
        app.systemDrive = L"L:";  // the marker goes to a test folder, not the prefix's own C:
        app.workDir = L"L:\\TarvikWork";
        app.userBackupDir = L"L:\\TarvikWork\\备份";
        app.personalKey = L"key";
        app.messageBoxHook = [this](const std::wstring& text, UINT type, bool) {
            std::lock_guard guard(boxLock);
            boxes.push_back(text);
            return (type & MB_YESNO) ? answer.load() : IDOK;
        };
        app.peEntries.resize(3);
        app.peEntries[2].fileName = L"boot.wim";
        app.peEntries[2].localDir = L"L:\\TarvikWork\\pe";
        app.reinstallPeIndex = 2;
        app.osEntries.resize(1);
        app.osEntries[0].fileName = L"win10.gho";
        app.selectedOsIndex = 0;
        pc->folder.Write(L"user\\桌面 folder\\a.txt", "a");
        pc->folder.Write(L"user\\桌面 folder\\sub\\b.txt", "b");
        pc->folder.Write(L"user\\桌面 folder\\c.txt", "c");
        pc->folder.Write(L"user\\Documents\\报告.docx", "report");
        pc->folder.Write(L"user\\Favorites\\link.url", "url");

        host = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 920, 500, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
        page.foldersRoot = pc->folder / L"user";
        ASSERT_TRUE(page.CreateModeless(host));
        SetWindowPos(page.Handle(), nullptr, 0, 0, 920, 500, SWP_NOZORDER);
        ShowWindow(page.Handle(), SW_SHOW);
    }
    void TearDown() override {
        if (worker) WaitForObjectPumpingSentMessages(worker.Get(), 10000);
        // The worker's last reports to the window thread (the job indicator's end among them) run
        // while the application object still exists.
        if (page.Handle()) gui_test::LetPostedMessagesRun(page.Handle());
        if (page.Handle()) DestroyWindow(page.Handle());
        if (host) DestroyWindow(host);
        pc.reset();
    }
    void StartWorker() {
        worker.Reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CRebootDlg::RebootPrepThread, &page, 0, nullptr)));
        ASSERT_TRUE(worker);
    }
    bool WorkerEnded(DWORD timeoutMs = 20000) {
        return gui_test::WaitFor([&] { return WaitForSingleObject(worker.Get(), 0) == WAIT_OBJECT_0; }, timeoutMs);
    }
    bool Shown(const std::wstring& part) {
        for (const std::wstring& text : page.StatusHistory())
            if (Contains(text, part)) return true;
        return false;
    }

    std::vector<std::wstring> Boxes() {
        std::lock_guard guard(boxLock);
        return boxes;
    }
    std::wstring Marker() { return pc->folder / (std::wstring(L"l\\") + RevealLiteralW(ReinstallMarkerName())); }
    std::wstring Bcd() { return pc->folder / L"esp\\EFI\\Microsoft\\Boot\\BCD"; }
    // Nothing of a hand-off is armed: the store as it was, no hand-off file, no marker, no restart, and
    // the hand-off is free for another job.
    void ExpectNothingArmed() {
        EXPECT_EQ(ReadBytes(Bcd()), store);
        EXPECT_FALSE(IsFile(HandoffFilePath()));
        EXPECT_FALSE(PathExists(Marker()));
        EXPECT_EQ(page.restartRequests.load(), 0);
        EXPECT_EQ(HandoffSession::Holder(), HandoffJob::kNone);
    }

    std::mutex boxLock;
    std::vector<std::wstring> boxes;
    std::atomic<int> answer{IDYES};  // to the question about what is not saved
    std::unique_ptr<HandoffMachine> pc;
    std::string store;
    HWND host = nullptr;
    TestRebootPage page;
    UniqueHandle worker;
};

TEST_F(RebootPage, OnlyTheTickedFolderIsSavedAndTheRestartFollowsTheHandoff) {
    CTarvikApp& app = *pc->app;
    page.ticked = {1};
    SetEvent(app.readyEvent.Get());
    StartWorker();
    ASSERT_TRUE(WorkerEnded());
    EXPECT_EQ(page.restartRequests.load(), 1);

    EXPECT_EQ(ReadBytes(pc->folder / L"l\\TarvikWork\\备份\\Documents\\报告.docx"), "report");
    EXPECT_FALSE(PathExists(pc->folder / L"l\\TarvikWork\\备份\\Desktop"));
    EXPECT_FALSE(PathExists(pc->folder / L"l\\TarvikWork\\备份\\Favorites"));
    EXPECT_TRUE(PathExists(pc->folder / L"l\\TarvikWork\\备份\\Documents.manifest.txt"));
    EXPECT_TRUE(Shown(L"1/1"));
    // The waiting text never appears when nothing stands in the way.
    for (const std::wstring& text : page.StatusHistory()) EXPECT_FALSE(Contains(text, L"BitLocker"));

    EXPECT_NE(ReadBytes(pc->folder / L"esp\\EFI\\Microsoft\\Boot\\BCD"), store);
    EXPECT_TRUE(Contains(pc->Listing(L"K:\\EFI\\Microsoft\\Boot\\BCD"), L"ramdisk=[L:]\\TarvikWork\\pe\\boot.wim"));
    EXPECT_TRUE(GetFileAttributesW(HandoffFilePath().c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(PathExists(pc->folder / (std::wstring(L"l\\") + RevealLiteralW(ReinstallMarkerName()))));

    // Awake from the first folder to the restart, once; the taskbar showed the saving and let go.
    ASSERT_TRUE(gui_test::LetPostedMessagesRun(page.Handle()));
    const std::string record = RecordText(pc->record);
    EXPECT_EQ((std::vector<std::string>{"execution-state 0x80000001", "execution-state 0x80000000"}),
              RecordLinesOf(record, "execution-state ")) << record;
    const std::vector<std::string> taskbar = RecordLinesOf(record, "taskbar ");
    EXPECT_EQ((std::vector<std::string>{"taskbar indeterminate", "taskbar normal", "taskbar none"}), taskbar) << record;
}

TEST_F(RebootPage, TheCounterRunsOverTheDesktopAndTheWaitLastsUntilReadyEvent) {
    CTarvikApp& app = *pc->app;
    page.ticked = {0};
    StartWorker();
    ASSERT_TRUE(gui_test::WaitFor([&] { return Contains(page.StatusText(), L"BitLocker"); }, 20000));
    EXPECT_EQ(page.restartRequests.load(), 0);
    for (const wchar_t* counter : {L"1/3", L"2/3", L"3/3"}) EXPECT_TRUE(Shown(counter)) << counter;
    EXPECT_EQ(ReadBytes(pc->folder / L"l\\TarvikWork\\备份\\Desktop\\sub\\b.txt"), "b");
    EXPECT_FALSE(gui_test::CaptureWindow(page.Handle(), L"reboot-page-waiting").empty());

    SetEvent(app.readyEvent.Get());
    ASSERT_TRUE(WorkerEnded());
    EXPECT_EQ(page.restartRequests.load(), 1);
    EXPECT_FALSE(Contains(page.StatusText(), L"BitLocker"));
}

TEST_F(RebootPage, ALockedFileIsShownAndNoStopsBeforeTheBootSetUpChanges) {
    CTarvikApp& app = *pc->app;
    SetEvent(app.readyEvent.Get());
    page.ticked = {0};
    const std::wstring lockedPath = pc->folder / L"user\\桌面 folder\\c.txt";
    HANDLE locked = CreateFileW(lockedPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    std::wstring asked;
    app.messageBoxHook = [&asked](const std::wstring& text, UINT type, bool) {
        if (type & MB_YESNO) asked = text;
        return IDNO;
    };
    StartWorker();
    ASSERT_TRUE(WorkerEnded());
    CloseHandle(locked);

    EXPECT_TRUE(Contains(asked, L"\\c.txt")) << std::string(asked.begin(), asked.end()).size();
    EXPECT_EQ(page.restartRequests.load(), 0);
    EXPECT_EQ(ReadBytes(pc->folder / L"esp\\EFI\\Microsoft\\Boot\\BCD"), store);
    EXPECT_FALSE(PathExists(HandoffFilePath()));
    EXPECT_EQ(ReadBytes(pc->folder / L"l\\TarvikWork\\备份\\Desktop\\a.txt"), "a");
}

// The program ends while the page waits for a protected volume: the wait comes before anything is
// armed, so no boot entry, hand-off or marker is left for the next start.
TEST_F(RebootPage, TheProgramEndingWhileItWaitsLeavesNothingArmed) {
    CTarvikApp& app = *pc->app;
    page.ticked = {1};
    StartWorker();
    ASSERT_TRUE(gui_test::WaitFor([&] { return Contains(page.StatusText(), L"BitLocker"); }, 20000));
    ExpectNothingArmed();
    app.RequestStop();
    ASSERT_TRUE(WorkerEnded());
    ExpectNothingArmed();
    EXPECT_FALSE(Contains(RecordText(pc->record), "/create")) << RecordText(pc->record);
}

// A hand-off file that cannot be written: the store goes back to what it was, the marker goes, no
// restart is asked, the user is told, and Back and Retry are offered; Retry after the cause is gone
// arms and restarts.
TEST_F(RebootPage, AHandoffThatCannotBeWrittenPutsTheStoreBackAndOffersRetry) {
    CTarvikApp& app = *pc->app;
    SetEvent(app.readyEvent.Get());
    ASSERT_TRUE(CreateDirectoryW(HandoffFilePath().c_str(), nullptr));
    StartWorker();
    ASSERT_TRUE(WorkerEnded());
    EXPECT_TRUE(Contains(RecordText(pc->record), "/create")) << RecordText(pc->record);  // the entry was made, then undone
    ExpectNothingArmed();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_TRUE(Contains(Boxes()[0], RevealLiteralW(lit::RebootWhatHandoff))) << WideToUtf8(Boxes()[0]);
    ASSERT_TRUE(gui_test::WaitFor([&] { return page.FailureButtonsShown(); }, 10000));
    EXPECT_FALSE(gui_test::CaptureWindow(page.Handle(), L"reboot-page-failed").empty());
    ASSERT_TRUE(gui_test::LetPostedMessagesRun(page.Handle()));
    const std::string failed = RecordText(pc->record);
    EXPECT_EQ((std::vector<std::string>{"execution-state 0x80000001", "execution-state 0x80000000"}),
              RecordLinesOf(failed, "execution-state ")) << failed;
    EXPECT_EQ("taskbar error", RecordLinesOf(failed, "taskbar ").back()) << failed;

    gui_test::Click(GetDlgItem(page.Handle(), CRebootDlg::kBackId));
    EXPECT_EQ(page.backRequests.load(), 1);
    RemoveDirectoryW(HandoffFilePath().c_str());
    gui_test::Click(GetDlgItem(page.Handle(), CRebootDlg::kRetryId));
    EXPECT_EQ(page.retryRequests.load(), 1);
    WaitForObjectPumpingSentMessages(worker.Get(), 10000);
    StartWorker();
    ASSERT_TRUE(WorkerEnded());
    EXPECT_EQ(page.restartRequests.load(), 1);
    EXPECT_TRUE(IsFile(HandoffFilePath()));
    EXPECT_TRUE(PathExists(Marker()));
    EXPECT_FALSE(page.FailureButtonsShown());
}

// Every step of the arming is checked: a marker that cannot be made undoes the entries as well.
TEST_F(RebootPage, AMarkerThatCannotBeMadeUndoesTheEntries) {
    CTarvikApp& app = *pc->app;
    SetEvent(app.readyEvent.Get());
    ASSERT_TRUE(CreateDirectoryW(Marker().c_str(), nullptr));
    StartWorker();
    ASSERT_TRUE(WorkerEnded());
    EXPECT_EQ(ReadBytes(Bcd()), store);
    EXPECT_FALSE(IsFile(HandoffFilePath()));
    EXPECT_EQ(page.restartRequests.load(), 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_TRUE(Contains(Boxes()[0], RevealLiteralW(lit::RebootWhatMarker)));
    RemoveDirectoryW(Marker().c_str());
}

// A reinstall started while another job (a Ghost backup) holds the hand-off is refused before it
// changes anything.
TEST_F(RebootPage, AReinstallWhileAnotherHandoffIsPreparedIsRefused) {
    CTarvikApp& app = *pc->app;
    SetEvent(app.readyEvent.Get());
    const std::shared_ptr<HandoffSession> ghost = HandoffSession::Begin(HandoffJob::kGhost);
    ASSERT_TRUE(ghost);
    EXPECT_FALSE(HandoffSession::Begin(HandoffJob::kReinstall));
    StartWorker();
    ASSERT_TRUE(WorkerEnded());
    EXPECT_EQ(page.restartRequests.load(), 0);
    EXPECT_EQ(ReadBytes(Bcd()), store);
    EXPECT_FALSE(Contains(RecordText(pc->record), "bcdedit")) << RecordText(pc->record);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_TRUE(Contains(Boxes()[0], std::wstring(RevealLiteralW(lit::RebootBusyMessage)).substr(0, 6)));
    EXPECT_EQ(HandoffSession::Holder(), HandoffJob::kGhost);
    ghost->Undo();
    EXPECT_EQ(HandoffSession::Holder(), HandoffJob::kNone);
}

// A ticked folder whose path leads nowhere stops the job: its files would otherwise be lost unsaid.
TEST_F(RebootPage, ATickedFolderThatCannotBeFoundStopsTheJob) {
    CTarvikApp& app = *pc->app;
    SetEvent(app.readyEvent.Get());
    page.ticked = {1, 2};
    page.favoritesMissing = true;
    StartWorker();
    ASSERT_TRUE(WorkerEnded());
    ExpectNothingArmed();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_TRUE(Contains(Boxes()[0], RevealLiteralW(lit::RebootNameFavorites)));
}

// The desktop holds a folder link onto the system volume (followed and saved, a link back up in it
// ending the walk), a link to another volume, a link that leads nowhere and a folder whose listing is
// refused: the last three are named in the question, with their paths, before anything changes.
TEST_F(RebootPage, FolderLinksAndUnreadableFoldersAreListedBeforeTheQuestion) {
    CTarvikApp& app = *pc->app;
    SetEvent(app.readyEvent.Get());
    page.ticked = {0};
    pc->folder.Write(L"user\\桌面 folder\\Private\\secret.txt", "secret");
    for (const wchar_t* link : {L"user\\桌面 folder\\Projects", L"user\\桌面 folder\\Elsewhere", L"user\\桌面 folder\\Broken",
                                L"l\\Data\\Projects\\Back"})
        ASSERT_TRUE(SHCreateDirectoryExW(nullptr, (pc->folder / link).c_str(), nullptr) == ERROR_SUCCESS);
    pc->folder.Write(L"l\\Data\\Projects\\plan.txt", "plan");
    pc->folder.Write(L"esp\\Stuff\\x.txt", "x");
    std::wstring asked;
    app.messageBoxHook = [&asked](const std::wstring& text, UINT type, bool) {
        if (type & MB_YESNO) asked = text;
        return IDNO;
    };
    StartWorker();
    ASSERT_TRUE(WorkerEnded());

    for (const wchar_t* listed : {L"\\Private", L"\\Elsewhere", L"K:\\Stuff", L"\\Broken"})
        EXPECT_TRUE(Contains(asked, listed)) << WideToUtf8(listed) << "\n" << WideToUtf8(asked);
    EXPECT_FALSE(Contains(asked, L"\\Projects")) << WideToUtf8(asked);
    const std::wstring saved = pc->folder / L"l\\TarvikWork\\备份\\Desktop";
    EXPECT_EQ(ReadBytes(saved + L"\\Projects\\plan.txt"), "plan");
    EXPECT_FALSE(PathExists(saved + L"\\Projects\\Back"));
    EXPECT_FALSE(PathExists(saved + L"\\Private\\secret.txt"));
    EXPECT_FALSE(PathExists(saved + L"\\Elsewhere\\x.txt"));
    std::vector<ManifestEntry> entries;
    ASSERT_TRUE(ReadBackupManifest(saved + L".manifest.txt", entries));
    std::set<std::wstring> manifest;
    for (const ManifestEntry& entry : entries) manifest.insert(entry.relativePath);
    EXPECT_EQ(manifest, (std::set<std::wstring>{L"\\a.txt", L"\\sub\\b.txt", L"\\c.txt", L"\\Projects\\plan.txt"}));
    const std::string failed = ReadBytes(saved + L".failed.txt");
    EXPECT_NE(failed.find("Private"), std::string::npos) << failed;
    ExpectNothingArmed();
}

}  // namespace

// The drivers and Wi-Fi profiles beside the user folders: the hand-off names the drivers' folder (a key
// of its own, without the drive), and the restore script stands in the backup folder.
TEST_F(RebootPage, TheExportedDriversAreNamedInTheHandoff) {
    CTarvikApp& app = *pc->app;
    page.ticked = {3, 4};
    SetEvent(app.readyEvent.Get());
    StartWorker();
    ASSERT_TRUE(WorkerEnded());
    EXPECT_EQ(page.restartRequests.load(), 1);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(Shown(L"正在导出驱动程序…"));
    EXPECT_TRUE(Shown(L"正在导出无线网络…"));
    EXPECT_TRUE(IsFile(pc->folder / L"l\\TarvikWork\\备份\\Drivers\\oem3.inf_1\\oem3.inf"));
    EXPECT_TRUE(IsFile(pc->folder / L"l\\TarvikWork\\备份\\WiFi\\Wi-Fi-HomeNet.xml"));
    EXPECT_TRUE(IsFile(pc->folder / L"l\\TarvikWork\\备份\\恢复驱动和网络.cmd"));
    EXPECT_EQ(HandoffCheck::kMatches,
              CheckHandoffFile(HandoffFilePath(), ReinstallHandoffValues(app.osEntries[0], L"L:\\TarvikWork\\备份\\Drivers"),
                               L"key"));
}

// An export that fails is listed in the question before anything changes, and "no" leaves the boot set-up
// as it was; "yes" goes on, and the hand-off then names no drivers' folder.
TEST_F(RebootPage, AFailedExportIsListedBeforeTheQuestion) {
    CTarvikApp& app = *pc->app;
    app.userBackupDir = L"L:\\TarvikWork\\坏";  // the driver tool fails for this folder
    for (const bool goOn : {false, true}) {
        SCOPED_TRACE(goOn);
        answer = goOn ? IDYES : IDNO;
        {
            std::lock_guard guard(boxLock);
            boxes.clear();
        }
        page.ticked = {3, 4};
        SetEvent(app.readyEvent.Get());
        StartWorker();
        ASSERT_TRUE(WorkerEnded());
        const std::vector<std::wstring> shown = Boxes();
        ASSERT_EQ(1u, shown.size());
        EXPECT_TRUE(Contains(shown[0], L"驱动程序（无法导出：pnputil.exe 返回 5）")) << WideToUtf8(shown[0]);
        EXPECT_FALSE(Contains(shown[0], L"无线网络")) << WideToUtf8(shown[0]);
        EXPECT_TRUE(Contains(shown[0], L"是否仍然继续并重启电脑？"));
        EXPECT_FALSE(PathExists(pc->folder / L"l\\TarvikWork\\坏\\Drivers"));
        if (!goOn) {
            ExpectNothingArmed();
            continue;
        }
        EXPECT_EQ(page.restartRequests.load(), 1);
        EXPECT_EQ(HandoffCheck::kMatches, CheckHandoffFile(HandoffFilePath(), ReinstallHandoffValues(app.osEntries[0]), L"key"));
    }
}
