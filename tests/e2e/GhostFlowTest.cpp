// The Ghost page from end to end in the real main window, on the demo UEFI PC (its data drive moved to a
// test letter), with the demo catalogue served by the local test server: the check, the Ghost tab, a
// backup to the default path or a restore from a chosen image, the installer environment and the imaging
// support file downloaded and verified, the boot store saved, the entries added, the hand-off written
// and the restart recorded.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app/TarvikApp.h"
#include "app/TarvikDlg.h"
#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "framework/TextConvert.h"
#include "reinstall/BootHandoff.h"
#include "tests/e2e/DemoFlow.h"
#include "tests/harness/GuiTest.h"
#include "tests/inspect/MachineFixture.h"
#include "texts/app_texts.h"
#include "texts/ghost_texts.h"
#include "texts/handoff_texts.h"
#include "texts/resources_texts.h"

namespace {

using e2e::AllValues;
using e2e::DecryptedValue;
using e2e::FindLine;

// The Ghost page with the restore image's file dialog in the test's hands; the rest is the program's own.
class TestGhostPage : public CGhostDlg {
public:
    std::wstring restoreChoice;

protected:
    bool AskRestoreFile(const std::wstring&, std::wstring& path) override {
        path = restoreChoice;
        return !path.empty();
    }
};

struct GhostCase {
    const char* name;
    bool restore;  // restore from an image on the data drive; otherwise back up to the default path
};

class GhostFlow : public ::testing::TestWithParam<GhostCase> {
protected:
    void SetUp() override {
        if (!flow.Configured()) GTEST_SKIP() << "TARVIK_TEST_SERVER or TARVIK_DEMO_MACHINES is not set";
    }

    std::wstring Shot(const std::wstring& name) {
        return gui_test::CaptureWindow(flow.window->Handle(), L"ghost-" + Utf8ToWide(GetParam().name) + L"-" + name);
    }

    e2e::DemoFlow flow;
    TestGhostPage* ghost = nullptr;
};

TEST_P(GhostFlow, PickFetchVerifyHandOffAndRestart) {
    const GhostCase& c = GetParam();

    ASSERT_NO_FATAL_FAILURE(flow.LoadMachine(L"uefi-pc.json"));
    const SimulatedBootStore storeBefore = flow.SystemStore();
    ASSERT_NO_FATAL_FAILURE(flow.MakeApp());
    CTarvikApp* app = flow.app.get();
    // The marker lies on the prefix's own C:, which outlives the test: each run starts without one.
    const std::wstring marker = std::wstring(L"C:\\") + RevealLiteralW(GhostMarkerName());
    DeleteFileW(marker.c_str());
    MainPages pages = MainPages::Standard();
    auto ghostPage = std::make_unique<TestGhostPage>();
    ghost = ghostPage.get();
    pages.ghost = std::move(ghostPage);
    ASSERT_NO_FATAL_FAILURE(flow.ShowMainWindow(std::move(pages)));
    CTarvikDlg* window = flow.window.get();

    // The check, which loads the catalogue and chooses the work folder.
    ASSERT_NO_FATAL_FAILURE(flow.WaitForCheck());
    ASSERT_NO_FATAL_FAILURE(flow.WaitForReadyAndUseTestServer());
    ASSERT_FALSE(app->sharedExtraEntry.id.empty());
    ASSERT_GE(app->reinstallPeIndex, 0);

    // The Ghost tab.
    const HWND tab = GetDlgItem(window->Handle(), CTarvikDlg::kTabGhostId);
    ASSERT_TRUE(gui_test::WaitFor([&] { return gui_test::IsEnabled(tab); }, 20000));
    gui_test::Click(tab);
    ASSERT_TRUE(gui_test::WaitFor([&] { return gui_test::IsVisible(ghost->Handle()); }));
    ASSERT_TRUE(gui_test::LetPostedMessagesRun(window->Handle()));
    const std::wstring backupPath = ghost->BackupPath();
    ASSERT_EQ(backupPath.rfind(L"K:\\", 0), 0u) << WideToUtf8(backupPath);

    // The one box of the flow: the question before the job starts.
    flow.ExpectBox(e2e::DemoFlow::LeadOf(c.restore ? lit::GhostAskRestore : lit::GhostAskBackup), IDYES);
    std::wstring image;
    if (c.restore) {
        image = L"K:\\Images\\系统 备份.gho";
        ASSERT_TRUE(CreateDirectoryW(L"K:\\Images", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        UniqueHandle file(CreateFileW(image.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.Get(), "image", 5, &written, nullptr));
        file.Reset();
        ghost->restoreChoice = image;
        gui_test::Click(GetDlgItem(ghost->Handle(), CGhostDlg::kChooseRestoreId));
        ASSERT_EQ(ghost->RestorePath(), image);
        EXPECT_FALSE(Shot(L"1-chosen").empty());
        gui_test::Click(GetDlgItem(ghost->Handle(), CGhostDlg::kStartRestoreId));
    } else {
        image = backupPath;
        EXPECT_FALSE(Shot(L"1-page").empty());
        gui_test::Click(GetDlgItem(ghost->Handle(), CGhostDlg::kStartBackupId));
    }
    // One question before the start, naming the system partition and the image.
    ASSERT_EQ(flow.questions.size(), 1u);
    EXPECT_NE(flow.questions[0].find(L"C:"), std::wstring::npos);
    EXPECT_NE(flow.questions[0].find(image), std::wstring::npos) << WideToUtf8(flow.questions[0]);
    ASSERT_EQ(ghost->CurrentView(), CGhostDlg::kProgressView);
    EXPECT_EQ(ghost->ghostJobRunning.load(), 1);
    // The job may end before it is pictured: then the window has gone for the restart.
    const bool pictured = !Shot(L"2-progress").empty();
    EXPECT_TRUE(pictured || app->restartOnExit.load() == 1 || !IsWindow(window->Handle()));

    // The hand-off ends by asking for the restart, which closes the main window.
    ASSERT_NO_FATAL_FAILURE(flow.WaitForRestartRequest()) << WideToUtf8(ghost->StatusText());
    const std::wstring handoffPath = HandoffFilePath();
    const std::wstring personalKey = app->personalKey;
    const COnlinefileinfo pe = app->peEntries[static_cast<std::size_t>(app->reinstallPeIndex)];
    const COnlinefileinfo extra = app->sharedExtraEntry;
    const std::wstring workDir = app->workDir;
    flow.EndProgram();

    // Both files were fetched whole into the work folder and verified against the catalogue.
    for (const COnlinefileinfo* entry : {&pe, &extra}) {
        const std::wstring path = (entry->localDir.empty() ? workDir : entry->localDir) + L"\\" + entry->fileName;
        EXPECT_EQ(entry->localState, kLocalVerified) << WideToUtf8(path);
        ASSERT_TRUE(PathExists(path)) << WideToUtf8(path);
        EXPECT_NE(entry->expectedDigests.find(FileMd5Hex(path)), std::wstring::npos) << WideToUtf8(path);
    }

    // What the machine was asked to do, in order: the system store exported before any change, the
    // installer environment's entry for the next start only, the restart last.
    const std::vector<std::string> record = flow.RecordUpToTheEnd();
    ASSERT_GE(e2e::DemoFlow::ExpectBootHandoffRecord(record, pe.fileName), 0);
    EXPECT_EQ(FindLine(record, {"bcdedit.exe", "/import"}), -1) << RecordText(flow.recordPath);  // nothing undone
    ExpectOneShotBootIntoInstaller(storeBefore, flow.SystemStore(), pe.fileName);
    flow.ExpectDeclaredBoxesShownOnce();

    // The hand-off file holds the Ghost job with the chosen image (its path on its partition), under
    // the personal key; the marker is on the system partition.
    const auto handoff = AllValues(handoffPath);
    ASSERT_FALSE(handoff.empty()) << WideToUtf8(handoffPath);
    const std::wstring section = RevealLiteralW(lit::HandoffSection);
    const auto value = [&](const char* key) { return DecryptedValue(handoff, section, RevealLiteralW(key), personalKey); };
    EXPECT_EQ(value(lit::HandoffKeyJob),
              RevealLiteralW(c.restore ? lit::HandoffJobGhostRestore : lit::HandoffJobGhostBackup));
    EXPECT_EQ(value(lit::HandoffKeyImage), image.substr(2));
    if (c.restore) {
        EXPECT_EQ(value(lit::HandoffKeyTarget), RevealLiteralW(lit::HandoffTargetSystem));
        EXPECT_FALSE(PathExists(image.substr(0, image.size() - 4) + RevealLiteralW(lit::HandoffCompanionSuffix)));
    } else {
        // The backup's companion file sits beside the image to be.
        EXPECT_TRUE(PathExists(image.substr(0, image.size() - 4) + RevealLiteralW(lit::HandoffCompanionSuffix)));
    }
    EXPECT_TRUE(PathExists(marker));
    DeleteFileW(marker.c_str());
}

INSTANTIATE_TEST_SUITE_P(DemoUefiPc, GhostFlow,
                         ::testing::Values(GhostCase{"backup", false}, GhostCase{"restore", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
