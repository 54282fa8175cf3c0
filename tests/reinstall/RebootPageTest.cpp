// The reboot preparation page on a simulated UEFI PC: only the ticked user folders are saved, with
// the counter in the status line; the boot entry, marker and hand-off file are written; the restart
// is asked only once readyEvent is signalled (the waiting text shows until then); a file that could
// not be saved is shown before anything changes, and "no" stops without touching the boot set-up.
#include <gtest/gtest.h>

#include <windows.h>
#include <process.h>
#include <shlobj.h>

#include <atomic>
#include <set>
#include <string>

#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "framework/Dialog.h"
#include "framework/WorkerThread.h"
#include "machine/BootToolRecorder.h"
#include "reinstall/BootHandoff.h"
#include "reinstall/CRebootDlg.h"
#include "tests/harness/GuiTest.h"
#include "tests/reinstall/HandoffFixture.h"

namespace {

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

constexpr const char* kUefiPc = R"({"disks": [
    {"number": 0, "busType": 17, "sizeBytes": 107374182400, "style": "gpt", "partitions": [
        {"start": 1048576, "length": 104857600, "type": "esp", "name": "EFI system partition"},
        {"start": 105906176, "length": 53687091200, "type": "basic"},
        {"start": 53793997824, "length": 21474836480, "type": "basic"}]}],
  "volumes": [
    {"letter": "K:", "disk": 0, "partition": 1, "fileSystem": "FAT32", "root": "esp"},
    {"letter": "C:", "disk": 0, "partition": 2, "freeBytes": 10737418240},
    {"letter": "L:", "disk": 0, "partition": 3, "freeBytes": 10737418240, "root": "l"}]})";

// The page with the user's folders, the backup options and the restart request in the test's hands.
class TestRebootPage : public CRebootDlg {
public:
    std::wstring foldersRoot;
    std::set<int> ticked;
    std::atomic<int> restartRequests{0};

protected:
    std::wstring UserFolderPath(int shellFolderId) override {
        switch (shellFolderId) {
            case CSIDL_DESKTOPDIRECTORY: return foldersRoot + L"\\桌面 folder";
            case CSIDL_PERSONAL: return foldersRoot + L"\\Documents";
            case CSIDL_FAVORITES: return foldersRoot + L"\\Favorites";
            default: return {};
        }
    }
    bool BackupOptionTicked(int option) override { return ticked.count(option) != 0; }
    void RequestRestart() override { ++restartRequests; }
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
        app.messageBoxHook = [](const std::wstring&, UINT, bool) { return IDYES; };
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

}  // namespace
