// The first pages of the reinstall flow in the real main window, on simulated machines, with the
// catalogue fetched from the local test server (the demo catalogue): the environment check from its
// first row to its outcome, then the OS selection and backup options pages it leads to.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/TarvikApp.h"
#include "app/TarvikDlg.h"
#include "app/WorkflowMessages.h"
#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/Settings.h"
#include "framework/TextConvert.h"
#include "tests/harness/GuiTest.h"
#include "tests/inspect/MachineFixture.h"
#include "tests/ui/ListTitleInk.h"
#include "texts/resources_texts.h"

namespace {

bool IsPlainFile(const std::wstring& path) { return PathExists(path) && !IsFolder(path); }

constexpr COLORREF kRed = 0x0000FF;
constexpr COLORREF kAmber = 0x0070D0;
constexpr COLORREF kRowText = 0x212121;

struct Sent {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Sent&) const = default;
};

// The main window with the workflow messages it receives written down before it acts on them.
class RecordingMainWindow : public CTarvikDlg {
public:
    std::vector<Sent> Messages() {
        std::lock_guard guard(lock_);
        return messages_;
    }
    void ClearMessages() {
        std::lock_guard guard(lock_);
        messages_.clear();
    }
    bool Received(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        for (const Sent& sent : Messages())
            if (sent == Sent{message, wParam, lParam}) return true;
        return false;
    }

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message >= WM_USER + 2 && message <= WM_USER + 21) {
            std::lock_guard guard(lock_);
            messages_.push_back({message, wParam, lParam});
        }
        return CTarvikDlg::HandleMessage(message, wParam, lParam);
    }

private:
    std::mutex lock_;
    std::vector<Sent> messages_;
};

// One machine: a SATA disk with the system volume and a data volume, both NTFS.
struct MachineSpec {
    std::string systemLetter = "C:";
    std::string dataLetter = "K:";
    std::uint64_t dataFreeBytes = 180 * kGiB;
    std::string dataEncryption = "none";
    std::string style = "mbr";
};

std::string Describe(const MachineSpec& spec) {
    const bool gpt = spec.style == "gpt";
    const std::string type = gpt ? R"("type": "basic")" : R"("type": "0x07")";
    const std::string system = spec.systemLetter == "C:" ? "" : R"(, "root": "system")";
    return R"({
  "memoryMiB": 8192,
  "disks": [ { "number": 0, "busType": 11, "product": "TestDisk SATA 500GB", "sizeBytes": 500107862016,
      "style": ")" + spec.style + R"(", )" + (gpt ? R"("diskId": "0B5E8D6C-2A53-4E0E-9C55-8C2D6C0F1A11")"
                                                 : R"("signature": "0x5A3C9E21")") + R"(,
      "partitions": [ { "start": 1048576, "length": 214748364800, )" + type + (gpt ? "" : R"(, "active": true)") + R"( },
                      { "start": 214749413376, "length": 285357400064, )" + type + R"( } ] } ],
  "volumes": [
    { "letter": ")" + spec.systemLetter + R"(", "disk": 0, "partition": 1, "fileSystem": "NTFS",
      "freeBytes": 64424509440)" + system + R"( },
    { "letter": ")" + spec.dataLetter + R"(", "disk": 0, "partition": 2, "fileSystem": "NTFS", "freeBytes": )" +
           Number(spec.dataFreeBytes) + R"(, "encryption": ")" + spec.dataEncryption + R"(", "root": "data" } ]
})";
}

class CheckPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        const wchar_t* server = _wgetenv(L"TARVIK_TEST_SERVER");
        if (!server) GTEST_SKIP() << "TARVIK_TEST_SERVER is not set";
        server_ = server;
    }
    void TearDown() override {
        window.reset();
        app.reset();
        machine.reset();
    }

    // Loads the machine, makes the application object (prepared by `prepare`) and the main window,
    // whose check page starts its check at once; returns when the check has ended.
    void Run(const MachineSpec& spec, const std::function<void(CTarvikApp&)>& prepare = {}) {
        std::wstring error;
        machine = LoadDescription(folder, Describe(spec), &error, folder.Path() + L"\\record.txt");
        ASSERT_TRUE(machine) << WideToUtf8(error);
        app = std::make_unique<CTarvikApp>(machine.get());
        app->LoadSkinArchive();
        app->ApplyConfiguration(app->ReadArchiveEntry(RevealLiteralW(lit::ResConfigEntry)));
        app->ownVersion = L"99.0.0.0";  // the test program has no version resource: no update is due
        app->messageBoxHook = [](const std::wstring&, UINT, bool) { return IDOK; };
        app->systemDrive = Utf8ToWide(spec.systemLetter);
        app->catalogueUrlsOverride = {server_ + L"/catalog.dat", server_ + L"/catalog.ini"};
        app->BuildBuiltinPeList();
        if (prepare) prepare(*app);
        window = std::make_unique<RecordingMainWindow>();
        ASSERT_TRUE(window->CreateModeless(nullptr));
        ShowWindow(window->Handle(), SW_SHOW);
        const bool ended = WaitForCheckEnd();
        if (!ended) Shot(L"check-page-not-ended");
        ASSERT_TRUE(ended) << WideToUtf8(Value(8));
    }
    bool WaitForCheckEnd() {
        return gui_test::WaitFor([&] { return !Page().CheckRunning() && gui_test::IsVisible(Control(10108)); },
                                 60000) &&
               gui_test::LetPostedMessagesRun(window->Handle());
    }
    COsinfoDlg& Page() { return *window->osinfoPage; }
    HWND Control(int id) { return GetDlgItem(Page().Handle(), id); }
    std::wstring Value(int row) {
        return gui_test::GetText(row == COsinfoDlg::kWorkDirRow ? Page().WorkDirLink().Handle()
                                                                 : Page().RowValue(row).Handle());
    }
    int Icon(int row) { return Page().RowIcon(row).DisplayedMode(); }
    std::wstring DataFolder() { return folder.Path() + L"\\data"; }
    bool ReadySignalled() { return WaitForSingleObject(app->readyEvent.Get(), 0) == WAIT_OBJECT_0; }
    int CountOf(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        int count = 0;
        for (const Sent& sent : window->Messages()) count += sent == Sent{message, wParam, lParam};
        return count;
    }
    int IndexOf(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        const auto messages = window->Messages();
        for (std::size_t i = 0; i < messages.size(); ++i)
            if (messages[i] == Sent{message, wParam, lParam}) return static_cast<int>(i);
        return -1;
    }
    std::wstring Shot(const std::wstring& name, gui_test::Picture* picture = nullptr) {
        return gui_test::CaptureWindow(window->Handle(), name, picture);
    }

    TempFolder folder;
    std::wstring server_;
    std::unique_ptr<SimulatedMachine> machine;
    std::unique_ptr<CTarvikApp> app;
    std::unique_ptr<RecordingMainWindow> window;
};

TEST_F(CheckPageTest, ATypicalMachineIsReadyAndLeadsThroughTheFlowPages) {
    ASSERT_NO_FATAL_FAILURE(Run(MachineSpec{}));

    // Every row passed, in the row colour; the bar is full and Next leads on.
    for (int row = 0; row < COsinfoDlg::kRows; ++row) {
        EXPECT_EQ(CGIFControl::kSuccess, Icon(row)) << row;
        EXPECT_TRUE(gui_test::IsVisible(Page().RowIcon(row).Handle())) << row;
        if (row != COsinfoDlg::kWorkDirRow) {
            EXPECT_EQ(kRowText, Page().RowValue(row).TextColor()) << row;
        }
    }
    EXPECT_EQ(100, Page().ProgressPosition());
    EXPECT_EQ(100, SendMessageW(Control(1018), PBM_GETPOS, 0, 0));
    EXPECT_TRUE(gui_test::IsEnabled(Control(10109)));
    EXPECT_FALSE(gui_test::IsVisible(Control(10111)));
    EXPECT_FALSE(Page().ActivityAnimation().IsRunning());

    // What the rows say about this machine.
    EXPECT_EQ(L"C:", Value(1).substr(0, 2));
    EXPECT_NE(std::wstring::npos, Value(1).find(L"0:1")) << WideToUtf8(Value(1));
    EXPECT_NE(std::wstring::npos, Value(2).find(L"MBR")) << WideToUtf8(Value(2));
    EXPECT_NE(std::wstring::npos, Value(6).find(L"TestDisk")) << WideToUtf8(Value(6));
    EXPECT_EQ(8ull << 30, app->memoryBytes);
    EXPECT_EQ(0, app->systemPartitionIndex);
    EXPECT_EQ(0, app->systemDiskGpt);

    // The work folder is on the data partition, and the log, the settings file and the row's link lead there.
    EXPECT_EQ(1, app->workDirPlacement);
    EXPECT_EQ(L"K:\\", app->workDir.substr(0, 3));
    EXPECT_EQ(app->workDir, Value(COsinfoDlg::kWorkDirRow));
    EXPECT_EQ(0, Page().WorkDirLink().Target().find(app->workDir));
    EXPECT_TRUE(IsPlainFile(SettingsFilePath(app->workDir, app->settingsFileName)));
    EXPECT_TRUE(IsPlainFile(app->workDir + L"\\tarvik.log"));
    EXPECT_TRUE(IsFolder(DataFolder() + app->workDir.substr(2)));  // the folder that stands for K:
    EXPECT_TRUE(app->catalogueLoaded) << WideToUtf8(Value(8));
    EXPECT_EQ(0, app->offlineUsbMode);

    // The main window heard of it in order: tabs off first, then on, the catalogue, the work folder.
    const int off = IndexOf(WM_TAB_STATE, 2, 0);
    EXPECT_EQ(0, off);
    EXPECT_EQ(1, IndexOf(WM_TAB_STATE, 3, 0));
    EXPECT_LT(off, IndexOf(WM_TAB_STATE, 2, 1));
    EXPECT_LT(IndexOf(WM_TAB_STATE, 2, 1), IndexOf(WM_CATALOGUE_READY));
    EXPECT_GE(IndexOf(WM_TAB_STATE, 3, 1), 0);
    EXPECT_GE(IndexOf(WM_USB_WATCH_ON), 0);
    EXPECT_GE(IndexOf(WM_GHOST_READY), 0);
    EXPECT_LT(IndexOf(WM_CATALOGUE_READY), IndexOf(WM_WORKDIR_READY));
    EXPECT_GE(IndexOf(WM_INSTALL_SELF_COPY), 0);
    EXPECT_GE(IndexOf(WM_CHECK_VERSION), 0);
    EXPECT_EQ(-1, IndexOf(WM_SHOW_ADINFO));
    EXPECT_EQ(-1, IndexOf(WM_TAB_STATE, 2, 2));
    EXPECT_TRUE(ReadySignalled());
    EXPECT_FALSE(Shot(L"check-page-ready").empty());

    // Next: the OS selection page, with the demo catalogue's categories and its first entry chosen.
    gui_test::Click(Control(10109));
    COsSelectDlg& select = *window->osSelectPage;
    ASSERT_TRUE(gui_test::WaitFor([&] { return gui_test::IsVisible(select.Handle()); }));
    EXPECT_GT(select.CategoryList().HeaderCount(), 0);
    EXPECT_EQ(0, select.CategoryList().Selection());
    EXPECT_FALSE(Shot(L"os-select-page").empty());
    // The first header opened by a click, so the list shows images too: every row in view says a
    // title of the demo catalogue (a category's or an image's), and draws it.
    CMyOsCatListbox& categories = select.CategoryList();
    ASSERT_GE(categories.ShownCount(), 1u);
    const RECT firstHeader = categories.RowRect(0);
    SendMessageW(categories.Handle(), WM_LBUTTONUP, 0,
                 MAKELPARAM(100, (firstHeader.top + firstHeader.bottom) / 2));
    ASSERT_GE(categories.ShownCount(), 2u);
    EXPECT_FALSE(categories.ShownItem(0).isEntry);
    EXPECT_TRUE(categories.ShownItem(1).isEntry);
    gui_test::Picture picture;
    EXPECT_FALSE(Shot(L"os-select-page-open", &picture).empty());
    const std::set<std::wstring> demoTitles = {L"Windows 10", L"Windows 11", L"Windows 7 32位",
                                               L"Windows 10 专业版 64位", L"Windows 11 专业版 64位",
                                               L"Windows 7 旗舰版 32位"};
    RECT listClient{};
    GetClientRect(categories.Handle(), &listClient);
    for (std::size_t row = 0; row < categories.ShownCount(); ++row) {
        const RECT rect = categories.RowRect(row);
        if (rect.bottom > listClient.bottom) break;
        const OSCATLIST_ITEM& item = categories.ShownItem(row);
        EXPECT_EQ(1u, demoTitles.count(CMyOsCatListbox::TitleOf(item)))
            << WideToUtf8(CMyOsCatListbox::TitleOf(item));
        list_ink::CheckTitleDrawn(picture, categories.Handle(), list_ink::CategoryTitleBand(item, rect), row);
    }

    // The first image list has nothing to choose: Next there stays, with a short hint.
    const HWND selectNext = GetDlgItem(select.Handle(), COsSelectDlg::kNextId);
    gui_test::Click(GetDlgItem(select.Handle(), COsSelectDlg::kTabFirstListId));
    EXPECT_EQ(2, select.CurrentTab());
    gui_test::Click(selectNext);
    EXPECT_TRUE(select.NoSelectionHintShown());
    EXPECT_TRUE(gui_test::IsVisible(select.Handle()));
    EXPECT_EQ(-1, app->selectedOsIndex);
    EXPECT_FALSE(Shot(L"os-select-page-no-choice").empty());
    gui_test::Click(GetDlgItem(select.Handle(), COsSelectDlg::kTabCategoriesId));
    EXPECT_EQ(1, select.CurrentTab());
    EXPECT_FALSE(select.NoSelectionHintShown());

    gui_test::Click(selectNext);
    EXPECT_EQ(0, app->selectedOsIndex);
    EXPECT_EQ(1, app->selectedOsTab);
    CbackupDlg& backup = *window->backupPage;
    ASSERT_TRUE(gui_test::WaitFor([&] { return gui_test::IsVisible(backup.Handle()); }));
    EXPECT_FALSE(backup.FolderLink().Target().empty());
    EXPECT_FALSE(Shot(L"backup-page").empty());

    // Select all ticks and clears the three options, also one ticked by hand; an option alone
    // leaves select all as it is.
    const HWND all = GetDlgItem(backup.Handle(), CbackupDlg::kSelectAllId);
    HWND options[3];
    for (int i = 0; i < 3; ++i) options[i] = GetDlgItem(backup.Handle(), CbackupDlg::kOptionIds[i]);
    gui_test::Click(options[1]);
    EXPECT_EQ(BST_CHECKED, gui_test::GetCheck(options[1]));
    EXPECT_EQ(BST_UNCHECKED, gui_test::GetCheck(all));
    gui_test::Click(all);
    for (HWND option : options) EXPECT_EQ(BST_CHECKED, gui_test::GetCheck(option));
    gui_test::Click(all);
    for (HWND option : options) EXPECT_EQ(BST_UNCHECKED, gui_test::GetCheck(option));

    // Back to the selection page; coming from the download page, its Next goes straight back there.
    gui_test::Click(GetDlgItem(backup.Handle(), CbackupDlg::kBackId));
    ASSERT_TRUE(gui_test::WaitFor([&] { return gui_test::IsVisible(select.Handle()); }));
    app->backFromDownload = 1;
    window->ClearMessages();
    gui_test::Click(selectNext);
    EXPECT_EQ(0, app->backFromDownload);
    EXPECT_TRUE(window->Received(WM_PAGE_NAVIGATE, COsSelectDlg::kTemplateId, 2));
    EXPECT_TRUE(window->Received(WM_START_DOWNLOAD));
    EXPECT_FALSE(gui_test::IsVisible(backup.Handle()));
}

TEST_F(CheckPageTest, WindowsOnAnotherDriveIsFoundThere) {
    MachineSpec spec;
    spec.systemLetter = "L:";
    spec.style = "gpt";
    ASSERT_NO_FATAL_FAILURE(Run(spec));
    EXPECT_EQ(L"L:", Value(1).substr(0, 2)) << WideToUtf8(Value(1));
    EXPECT_NE(std::wstring::npos, Value(1).find(L"0:1")) << WideToUtf8(Value(1));
    EXPECT_EQ(CGIFControl::kSuccess, Icon(1));
    EXPECT_NE(std::wstring::npos, Value(2).find(L"GPT")) << WideToUtf8(Value(2));
    EXPECT_EQ(1, app->systemDiskGpt);
    // The other partition of the same disk holds the work folder.
    EXPECT_EQ(L"K:\\", app->workDir.substr(0, 3));
}

TEST_F(CheckPageTest, ASystemDriveWithoutPartitionIsAFailedRowAndTheRunGoesOn) {
    MachineSpec spec;
    ASSERT_NO_FATAL_FAILURE(Run(spec, [](CTarvikApp& app) { app.systemDrive = L"Q:"; }));
    EXPECT_EQ(CGIFControl::kFailure, Icon(1));
    EXPECT_EQ(kRed, Page().RowValue(1).TextColor());
    EXPECT_EQ(-1, app->systemPartitionIndex);
    EXPECT_EQ(CGIFControl::kSuccess, Icon(8));
    EXPECT_EQ(100, Page().ProgressPosition());
}

struct OfflineCase {
    const char* name;
    int localEnvironment;  // position of the installer environment present in the work folder, -1 none
    bool usbOnly;
};

class OfflineCheck : public CheckPageTest, public ::testing::WithParamInterface<OfflineCase> {};

TEST_P(OfflineCheck, WithoutTheCatalogueOnlyASecondOrThirdLocalEnvironmentOffersTheUsbMaker) {
    const OfflineCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Run(MachineSpec{}, [&](CTarvikApp& app) {
        app.catalogueUrlsOverride = {L"http://127.0.0.1:1/catalog.dat", L"http://127.0.0.1:1/catalog.ini"};
        if (c.localEnvironment < 0) return;
        // The built-in records carry no digest until a catalogue gives one: a copy counts as it is.
        app.peEntries[c.localEnvironment].verifyMode = 0;
        folder.Write(L"data\\" + app.workDirName + L"\\" + app.peEntries[c.localEnvironment].fileName,
                     std::string(4096, 'p'));
    }));
    for (int row = 0; row < 8; ++row) EXPECT_EQ(CGIFControl::kSuccess, Icon(row)) << row;
    EXPECT_EQ(CGIFControl::kFailure, Icon(8));
    EXPECT_EQ(kRed, Page().RowValue(8).TextColor());
    EXPECT_FALSE(app->catalogueLoaded);
    EXPECT_TRUE(gui_test::IsVisible(Control(10111)));
    EXPECT_EQ(kRed, Page().ResultLine().TextColor());
    EXPECT_EQ(-1, IndexOf(WM_CATALOGUE_READY));
    EXPECT_EQ(c.usbOnly, gui_test::IsEnabled(Control(10109)));
    EXPECT_EQ(c.usbOnly ? 1 : 0, app->offlineUsbMode);
    EXPECT_EQ(c.usbOnly, IndexOf(WM_TAB_STATE, 2, 2) >= 0);
    if (c.usbOnly) {
        EXPECT_EQ(c.localEnvironment, app->usbPeIndex);
        EXPECT_TRUE(gui_test::WaitFor([&] { return window->activeTab == CTarvikDlg::kTabUsbId; }));
    }
    // The work folder is on a data partition all the same: the log and the settings go there.
    EXPECT_TRUE(IsPlainFile(SettingsFilePath(app->workDir, app->settingsFileName)));
    EXPECT_FALSE(Shot(std::wstring(L"check-page-offline-") + Utf8ToWide(c.name)).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, OfflineCheck,
                         ::testing::Values(OfflineCase{"none", -1, false}, OfflineCase{"first", 0, false},
                                           OfflineCase{"second", 1, true}, OfflineCase{"third", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckPageTest, AFullDataPartitionLeavesOnlyTheUsbMaker) {
    MachineSpec spec;
    spec.dataFreeBytes = 9000 * kMiB;
    ASSERT_NO_FATAL_FAILURE(Run(spec));
    EXPECT_EQ(3, app->workDirPlacement);
    EXPECT_EQ(L"C:\\", app->workDir.substr(0, 3));
    // The row that decides says so: the warning mark, not a tick, and why after the folder.
    EXPECT_EQ(CGIFControl::kWarning, Icon(COsinfoDlg::kWorkDirRow));
    EXPECT_EQ(app->workDir + L"  \u2014 \u5728\u7cfb\u7edf\u76d8\u4e0a\uff0c\u4e0d\u80fd\u7528\u4e8e\u91cd\u88c5",
              Value(COsinfoDlg::kWorkDirRow));
    EXPECT_EQ(kAmber, Page().WorkDirLink().TextColor());
    for (int row = 0; row < COsinfoDlg::kRows; ++row) {
        if (row != COsinfoDlg::kWorkDirRow) {
            EXPECT_EQ(CGIFControl::kSuccess, Icon(row)) << row;
        }
    }
    EXPECT_TRUE(app->catalogueLoaded);
    EXPECT_TRUE(gui_test::IsVisible(Control(10111)));
    EXPECT_EQ(kRed, Page().ResultLine().TextColor());
    EXPECT_EQ(1, app->offlineUsbMode);
    EXPECT_TRUE(gui_test::IsEnabled(Control(10109)));
    EXPECT_GE(IndexOf(WM_TAB_STATE, 2, 2), 0);
    EXPECT_EQ(-1, IndexOf(WM_TAB_STATE, 3, 1));
    // No self copy or settings on the system drive.
    EXPECT_EQ(-1, IndexOf(WM_INSTALL_SELF_COPY));
    EXPECT_EQ(-1, IndexOf(WM_WORKDIR_READY));
    EXPECT_TRUE(gui_test::WaitFor([&] { return window->activeTab == CTarvikDlg::kTabUsbId; }));

    // Back on the check page, Next leads to the USB maker again.
    window->SwitchTab(CTarvikDlg::kTabReinstallId);
    ASSERT_TRUE(gui_test::WaitFor([&] { return window->activeTab == CTarvikDlg::kTabReinstallId; }));
    EXPECT_FALSE(Shot(L"check-page-usb-only").empty());
    window->ClearMessages();
    gui_test::Click(Control(10109));
    EXPECT_TRUE(gui_test::WaitFor([&] { return CountOf(WM_TAB_STATE, 2, 2) == 1; }));
}

TEST_F(CheckPageTest, AnEncryptedVolumeHoldsTheRestartBack) {
    MachineSpec spec;
    spec.dataEncryption = "on";
    ASSERT_NO_FATAL_FAILURE(Run(spec));
    EXPECT_EQ(CGIFControl::kSuccess, Icon(8));
    EXPECT_FALSE(ReadySignalled());
    EXPECT_GE(IndexOf(WM_SHOW_ADINFO), 0);
}

TEST_F(CheckPageTest, RecheckRepeatsEveryStepAndTheEnablingMessages) {
    ASSERT_NO_FATAL_FAILURE(Run(MachineSpec{}));
    const std::string recordBefore = RecordText(folder.Path() + L"\\record.txt");
    window->ClearMessages();
    gui_test::Click(Control(10108));
    ASSERT_TRUE(WaitForCheckEnd());
    for (int row = 0; row < COsinfoDlg::kRows; ++row) EXPECT_EQ(CGIFControl::kSuccess, Icon(row)) << row;
    EXPECT_EQ(1, CountOf(WM_TAB_STATE, 2, 0));
    EXPECT_EQ(1, CountOf(WM_TAB_STATE, 2, 1));
    EXPECT_EQ(1, CountOf(WM_CATALOGUE_READY));
    EXPECT_EQ(1, CountOf(WM_WORKDIR_READY));
    EXPECT_TRUE(gui_test::IsEnabled(Control(10109)));
    // No temporary drive letters came and went.
    EXPECT_EQ(recordBefore, RecordText(folder.Path() + L"\\record.txt"));
}

}  // namespace
