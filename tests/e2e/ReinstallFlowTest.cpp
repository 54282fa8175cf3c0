// The reinstall flow from end to end in the real main window, on the demo machines (their descriptions
// from demo/machines, the data drive moved to a test letter), with the demo catalogue served by the
// local test server: the check, the first image of the list, two user folders saved, the image and its
// installer environment downloaded and verified, the hand-off written and the restart recorded.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <vector>

#include "app/TarvikApp.h"
#include "app/TarvikDlg.h"
#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/Settings.h"
#include "framework/TextConvert.h"
#include "reinstall/BootHandoff.h"
#include "reinstall/CAdInfo.h"
#include "reinstall/CRebootDlg.h"
#include "reinstall/UserFolderBackup.h"
#include "tests/e2e/DemoFlow.h"
#include "tests/harness/GuiTest.h"
#include "tests/inspect/MachineFixture.h"
#include "texts/app_texts.h"
#include "texts/download_texts.h"
#include "texts/resources_texts.h"

namespace {

using e2e::AllValues;
using e2e::AnyDecryptsTo;
using e2e::FindLine;
using e2e::IniValue;

// The reboot page with the user's folders in test folders (names with spaces and Chinese); the rest,
// which options are ticked included, is the program's own.
class TestRebootPage : public CRebootDlg {
public:
    std::wstring foldersRoot;

protected:
    std::wstring UserFolderPath(int shellFolderId) override {
        switch (shellFolderId) {
            case CSIDL_DESKTOPDIRECTORY: return foldersRoot + L"\\桌面 Desktop";
            case CSIDL_PERSONAL: return foldersRoot + L"\\我的 文档";
            case CSIDL_FAVORITES: return foldersRoot + L"\\Favorites";
            default: return {};
        }
    }
};

struct FlowCase {
    const char* name;
    const wchar_t* machineFile;  // in demo/machines
    bool encryptC;               // C: drive-encrypted: the protected-volume dialog comes, suspend is chosen
    const wchar_t* imageId;      // the catalogue entry chosen on the category list; null: the first one
    bool littleMemory;           // 2 GiB instead of the machine's 8: the older systems are offered
};

// The file of a catalogue entry on disk, whole: verified, and its MD5 one that the catalogue gives.
void ExpectDownloadedWhole(const COnlinefileinfo& entry, const std::wstring& workDir) {
    const std::wstring path = (entry.localDir.empty() ? workDir : entry.localDir) + L"\\" + entry.fileName;
    EXPECT_EQ(entry.localState, kLocalVerified) << WideToUtf8(path);
    ASSERT_TRUE(PathExists(path)) << WideToUtf8(path);
    const std::wstring digest = FileMd5Hex(path);
    EXPECT_FALSE(entry.expectedDigests.empty()) << WideToUtf8(entry.id);
    EXPECT_NE(entry.expectedDigests.find(digest), std::wstring::npos) << WideToUtf8(path) << " " << WideToUtf8(digest);
}

class ReinstallFlow : public ::testing::TestWithParam<FlowCase> {
protected:
    void SetUp() override {
        if (!flow.Configured()) GTEST_SKIP() << "TARVIK_TEST_SERVER or TARVIK_DEMO_MACHINES is not set";
    }

    std::wstring Shot(const std::wstring& name) {
        return gui_test::CaptureWindow(flow.window->Handle(), Utf8ToWide(GetParam().name) + L"-" + name);
    }

    e2e::DemoFlow flow;
    TestRebootPage* reboot = nullptr;
};

TEST_P(ReinstallFlow, CheckChooseBackUpDownloadHandOffAndRestart) {
    const FlowCase& c = GetParam();

    // The demo machine, its data drive on a letter of the tests and its folders in the test folder.
    // The system store of a BIOS PC lies on C:, the prefix's own drive: each run starts from a fresh one.
    DeleteFileW(L"C:\\Boot\\BCD");
    ASSERT_NO_FATAL_FAILURE(flow.LoadMachine(c.machineFile, [&](std::string& description) {
        if (c.encryptC) e2e::ReplaceAll(description, "\"letter\": \"C:\",", "\"letter\": \"C:\", \"encryption\": \"on\",");
        if (c.littleMemory) e2e::ReplaceAll(description, "\"memoryMiB\": 8192", "\"memoryMiB\": 2048");
    }));
    TempFolder& folder = flow.folder;
    const SimulatedBootStore storeBefore = flow.SystemStore();
    // The reinstall marker lies on the prefix's own C:, which outlives the test.
    const std::wstring marker = std::wstring(L"C:\\") + RevealLiteralW(ReinstallMarkerName());
    DeleteFileW(marker.c_str());

    // The user's two folders that are saved, and one that is not.
    folder.Write(L"user\\桌面 Desktop\\notes.txt", "desktop notes");
    folder.Write(L"user\\桌面 Desktop\\项目 A\\plan.txt", std::string(70000, 'p'));
    folder.Write(L"user\\我的 文档\\报告 2024.docx", "report");
    folder.Write(L"user\\Favorites\\link.url", "url");

    ASSERT_NO_FATAL_FAILURE(flow.MakeApp());
    CTarvikApp* app = flow.app.get();
    // The one box of the flow: the download page's question once every file is ready.
    flow.ExpectBox(RevealLiteralW(lit::DlAskRestart), IDYES);

    MainPages pages = MainPages::Standard();
    auto rebootPage = std::make_unique<TestRebootPage>();
    rebootPage->foldersRoot = folder / L"user";
    reboot = rebootPage.get();
    pages.reboot = std::move(rebootPage);
    ASSERT_NO_FATAL_FAILURE(flow.ShowMainWindow(std::move(pages)));
    CTarvikDlg* window = flow.window.get();

    // The check.
    ASSERT_NO_FATAL_FAILURE(flow.WaitForCheck());
    const HWND checkNext = GetDlgItem(window->osinfoPage->Handle(), 10109);
    EXPECT_FALSE(Shot(L"1-check").empty());

    if (c.encryptC) {
        // The protected-volume dialog lists C:; suspending for one restart lets the restart come.
        ASSERT_TRUE(gui_test::WaitFor([&] { return window->adInfoWindow && window->adInfoWindow->Rows().size() == 1; }));
        CAdInfo& dialog = *window->adInfoWindow;
        EXPECT_FALSE(gui_test::CaptureWindow(dialog.Handle(), Utf8ToWide(c.name) + L"-1b-protected-volume").empty());
        gui_test::Click(gui_test::FindControl(dialog.Handle(), CAdInfo::kSuspendChoiceId));
        EXPECT_EQ(dialog.Choice(), CAdInfo::Removal::Suspend);
        gui_test::Click(gui_test::FindControl(dialog.Handle(), CAdInfo::kRemoveId));
    }
    ASSERT_NO_FATAL_FAILURE(flow.WaitForReadyAndUseTestServer());

    // The first image of the first category, or the case's image.
    ASSERT_TRUE(gui_test::IsEnabled(checkNext));
    gui_test::Click(checkNext);
    COsSelectDlg& select = *window->osSelectPage;
    ASSERT_TRUE(gui_test::WaitFor([&] { return gui_test::IsVisible(select.Handle()); }));
    if (c.imageId) {
        int index = -1;
        for (std::size_t i = 0; i < app->osEntries.size(); ++i)
            if (app->osEntries[i].id == c.imageId) index = static_cast<int>(i);
        std::string offered;
        for (const COnlinefileinfo& entry : app->osEntries) offered += " " + WideToUtf8(entry.id);
        ASSERT_GE(index, 0) << WideToUtf8(c.imageId) << " is not among" << offered;
        select.CategoryList().SetSelection(index);
    }
    EXPECT_FALSE(Shot(L"2-select").empty());
    gui_test::Click(GetDlgItem(select.Handle(), COsSelectDlg::kNextId));
    ASSERT_GE(app->selectedOsIndex, 0);
    const int chosenIndex = app->selectedOsIndex;
    const std::wstring chosenFile = app->osEntries[chosenIndex].fileName;
    const std::wstring chosenKind = std::to_wstring(app->osEntries[chosenIndex].handOffValue);

    // Desktop and documents saved; favourites not.
    CbackupDlg& backup = *window->backupPage;
    ASSERT_TRUE(gui_test::WaitFor([&] { return gui_test::IsVisible(backup.Handle()); }));
    gui_test::Click(GetDlgItem(backup.Handle(), CbackupDlg::kOptionIds[0]));
    gui_test::Click(GetDlgItem(backup.Handle(), CbackupDlg::kOptionIds[1]));
    EXPECT_FALSE(Shot(L"3-backup").empty());
    gui_test::Click(GetDlgItem(backup.Handle(), CbackupDlg::kNextId));

    // The download; it goes on to the reboot page by itself (auto-continue is ticked).
    COsDownloadDlg& download = *window->downloadPage;
    ASSERT_TRUE(gui_test::WaitFor([&] { return gui_test::IsVisible(download.Handle()); }));
    ASSERT_TRUE(gui_test::WaitFor([&] { return download.downloadState == 1; }, 10000));
    EXPECT_FALSE(Shot(L"4-download").empty());
    ASSERT_TRUE(gui_test::WaitFor([&] { return gui_test::IsVisible(reboot->Handle()) || flow.UnexpectedBoxShown(); },
                                  240000))
        << "download state " << download.downloadState;
    ASSERT_FALSE(flow.UnexpectedBoxShown());
    // A fast preparation may already have closed the window: then there is no page left to picture.
    const bool pictured = !Shot(L"5-reboot").empty();
    EXPECT_TRUE(pictured || app->restartOnExit.load() == 1 || !IsWindow(window->Handle()));

    // The preparation ends by asking for the restart, which closes the main window.
    ASSERT_NO_FATAL_FAILURE(flow.WaitForRestartRequest());
    const std::wstring handoffPath = HandoffFilePath();
    const std::wstring settingsPath = SettingsFilePath(app->workDir, app->settingsFileName);
    const std::wstring backupDir = app->userBackupDir;
    const std::wstring personalKey = app->personalKey;
    const std::wstring worldKey = app->worldKey;
    const std::wstring handoffTag = app->handoffTag;
    ASSERT_GE(app->reinstallPeIndex, 0);
    const std::wstring peFile = app->peEntries[app->reinstallPeIndex].fileName;
    const std::wstring workDir = app->workDir;
    // The image was downloaded whole: its digest is one the catalogue gives.
    const COnlinefileinfo& image = app->osEntries[chosenIndex];
    EXPECT_EQ(image.localState, kLocalVerified);
    const std::wstring imagePath = (image.localDir.empty() ? workDir : image.localDir) + L"\\" + image.fileName;
    const std::wstring expectedDigests = image.expectedDigests;
    if (c.imageId) {
        EXPECT_EQ(image.id, c.imageId);
    }
    // Every file of the reinstall is on disk whole: the image, the installer environment, the image's
    // dependency when it has one, the install extra.
    std::vector<COnlinefileinfo> fetched = {image, app->peEntries[app->reinstallPeIndex], app->installExtraEntry};
    if (image.dependencyIndex >= 0) fetched.push_back(app->dependencies.at(image.dependencyIndex));
    ASSERT_FALSE(app->installExtraEntry.id.empty());
    for (const COnlinefileinfo& entry : fetched) ExpectDownloadedWhole(entry, workDir);
    flow.EndProgram();
    flow.ExpectDeclaredBoxesShownOnce();

    // What the machine was asked to do, in order.
    const std::vector<std::string> record = flow.RecordUpToTheEnd();
    const int exported = e2e::DemoFlow::ExpectBootHandoffRecord(record, peFile);
    ASSERT_GE(exported, 0);
    // The store itself: the next start, and only the next, goes into the installer environment.
    ExpectOneShotBootIntoInstaller(storeBefore, flow.SystemStore(), peFile);
    // The marker the installer environment looks for is on the system drive.
    EXPECT_TRUE(PathExists(marker)) << WideToUtf8(marker);
    DeleteFileW(marker.c_str());
    const std::string recordText = RecordText(flow.recordPath);
    if (c.encryptC) {
        const int suspended = FindLine(record, {"manage-bde.exe", "-protectors -disable C:"});
        EXPECT_GE(suspended, 0) << recordText;
        EXPECT_LT(suspended, exported) << recordText;
    } else {
        EXPECT_EQ(FindLine(record, {"manage-bde.exe", "-protectors"}), -1) << recordText;
    }

    // The image is still in the work folder, whole, after the program has gone.
    ASSERT_TRUE(PathExists(imagePath)) << WideToUtf8(imagePath);
    const std::wstring digest = FileMd5Hex(imagePath);
    EXPECT_NE(expectedDigests.find(digest), std::wstring::npos) << WideToUtf8(digest);

    // The hand-off file names the chosen image and its kind, each value under the personal key.
    const std::vector<IniValue> handoff = AllValues(handoffPath);
    ASSERT_FALSE(handoff.empty()) << WideToUtf8(handoffPath);
    for (const IniValue& value : handoff) EXPECT_NE(DecryptText(value.stored, personalKey), L"") << WideToUtf8(value.key);
    EXPECT_TRUE(AnyDecryptsTo(handoff, personalKey, chosenFile));
    EXPECT_TRUE(AnyDecryptsTo(handoff, personalKey, handoffTag));
    EXPECT_TRUE(AnyDecryptsTo(handoff, personalKey, chosenKind));
    EXPECT_FALSE(AnyDecryptsTo(handoff, worldKey, chosenFile));
    // The settings file names the installer environment to start, under the world key.
    const std::vector<IniValue> settings = AllValues(settingsPath);
    EXPECT_TRUE(AnyDecryptsTo(settings, worldKey, peFile)) << WideToUtf8(peFile);
    for (const IniValue& value : settings) EXPECT_NE(value.stored, peFile);

    // Each saved folder matches its manifest and the user's files; favourites were not saved.
    struct Saved {
        const wchar_t* subfolder;
        std::vector<std::pair<std::wstring, std::string>> files;
    };
    const std::vector<Saved> saved = {
        {L"\\Desktop", {{L"notes.txt", "desktop notes"}, {L"项目 A\\plan.txt", std::string(70000, 'p')}}},
        {L"\\Documents", {{L"报告 2024.docx", "report"}}},
    };
    for (const Saved& s : saved) {
        const std::wstring root = backupDir + s.subfolder;
        std::vector<ManifestEntry> entries;
        ASSERT_TRUE(ReadBackupManifest(root + L".manifest.txt", entries)) << WideToUtf8(root);
        ASSERT_EQ(entries.size(), s.files.size()) << WideToUtf8(root);
        for (const ManifestEntry& entry : entries) {
            const std::wstring copy = root + L"\\" + entry.relativePath;
            EXPECT_EQ(FileMd5Hex(copy), entry.md5) << WideToUtf8(copy);
            EXPECT_EQ(ReadBytes(copy).size(), entry.size) << WideToUtf8(copy);
        }
        for (const auto& [relative, bytes] : s.files) EXPECT_EQ(ReadBytes(root + L"\\" + relative), bytes) << WideToUtf8(relative);
    }
    EXPECT_FALSE(PathExists(backupDir + L"\\Favorites"));
}

INSTANTIATE_TEST_SUITE_P(DemoMachines, ReinstallFlow,
                         // The BIOS PC with little memory takes Windows 7, whose driver package is a
                         // dependency fetched with it.
                         ::testing::Values(FlowCase{"bios", L"bios-pc.json", false, L"win7x86", true},
                                           FlowCase{"uefi", L"uefi-pc.json", false, nullptr, false},
                                           FlowCase{"bios_encrypted", L"bios-pc.json", true, nullptr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
