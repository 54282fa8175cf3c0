// Tab through every page, view and box of the program: from the first control, focus goes through
// the controls in reading order (top to bottom, left to right, a part's options before the button
// that acts on them), then through the header's tabs, and back to the first control. The orders
// below are read off the pages as a user sees them.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/TarvikApp.h"
#include "app/TarvikDlg.h"
#include "app/WorkflowMessages.h"
#include "framework/TextConvert.h"
#include "framework/UiTask.h"
#include "inspect/DiskInventory.h"
#include "tests/app/PageFixtures.h"
#include "tests/harness/GuiTest.h"
#include "ui/MessageBox.h"
#include "usb/Chotkey.h"

namespace {

using namespace page_fixtures;

constexpr int kMostStops = 40;  // a guard against a cycle that never comes back to its start

// The ids focus visits when Tab is pressed again and again from `first`, until it is back there.
std::vector<int> TabCycle(HWND first) {
    std::vector<int> visited;
    if (!first) return visited;
    SetFocus(first);
    if (GetFocus() != first) return visited;
    visited.push_back(GetDlgCtrlID(first));
    for (int i = 0; i < kMostStops; ++i) {
        const HWND focus = GetFocus();
        if (!focus) break;
        PostMessageW(focus, WM_KEYDOWN, VK_TAB, 0);
        PostMessageW(focus, WM_KEYUP, VK_TAB, 0);
        // The root window runs the task: plain controls (a list view, a system radio button) have no
        // task queue of their own.
        gui_test::LetPostedMessagesRun(GetAncestor(focus, GA_ROOT));
        if (GetFocus() == first || GetFocus() == focus) break;
        visited.push_back(GetDlgCtrlID(GetFocus()));
    }
    return visited;
}

// A visible dialog of this thread owned by another window (a box over the main window).
BOOL CALLBACK FindOwnedDialog(HWND candidate, LPARAM found) {
    wchar_t className[16] = {};
    GetClassNameW(candidate, className, 16);
    if (lstrcmpW(className, L"#32770") != 0 || !IsWindowVisible(candidate) || !GetWindow(candidate, GW_OWNER))
        return TRUE;
    *reinterpret_cast<HWND*>(found) = candidate;
    return FALSE;
}

// Tabs through the modal box that `open` shows (from its control `firstId`), then closes it as Esc
// does. The look runs inside the box's own message loop: it is posted before the box opens and
// posts itself again until the box is there.
std::vector<int> TabCycleOfModalBox(HWND main, const std::function<void()>& open, int firstId) {
    struct Look {
        std::vector<int> visited;
        int triesLeft = 500;
        bool done = false;
    };
    auto look = std::make_shared<Look>();
    auto step = std::make_shared<std::function<void()>>();
    *step = [main, firstId, look, step] {
        if (look->done) return;
        HWND box = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), FindOwnedDialog, reinterpret_cast<LPARAM>(&box));
        if (!box) {
            if (--look->triesLeft > 0) {
                Sleep(10);
                PostTask(main, *step);
            }
            return;
        }
        look->done = true;
        look->visited = TabCycle(GetDlgItem(box, firstId));
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    };
    PostTask(main, *step);
    open();
    look->done = true;
    *step = nullptr;  // no task is kept alive by itself
    return look->visited;
}

class TabOrder : public ::testing::Test {
protected:
    void SetUp() override {
        std::wstring error;
        ASSERT_TRUE(machine.Load(error)) << WideToUtf8(error);
        app.LoadSkinArchive();
        app.messageBoxHook = [](const std::wstring&, UINT, bool) { return IDNO; };
        OfferOneImage(app, work.Path());
        ASSERT_TRUE(window.CreateModeless(nullptr));
        main = window.Handle();
        ShowWindow(main, SW_SHOW);
        SetForegroundWindow(main);
        gui_test::LetPostedMessagesRun(main);
    }
    void TearDown() override { window.adInfoWindow.reset(); }

    // Shows `page`, lets `prepare` put it into the view wanted, and tabs from its control `firstId`.
    std::vector<int> PageCycle(TarvikPage* page, int firstId, const std::function<void()>& prepare = {}) {
        window.ShowPage(page);
        gui_test::LetPostedMessagesRun(main);
        if (prepare) prepare();
        gui_test::LetPostedMessagesRun(main);
        return TabCycle(GetDlgItem(page->Handle(), firstId));
    }

    DemoStickMachine machine;
    CTarvikApp app{&machine};
    TempFolder work;
    CTarvikDlg window{QuietPages()};
    HWND main = nullptr;
};

// The header's tabs, after every page's own controls (the manual's tab is hidden).
std::vector<int> ThenTheTabs(std::vector<int> page) {
    for (int id : {CTarvikDlg::kTabReinstallId, CTarvikDlg::kTabUsbId, CTarvikDlg::kTabGhostId}) page.push_back(id);
    return page;
}

TEST_F(TabOrder, EveryViewIsVisitedInReadingOrder) {
    auto& ghost = static_cast<QuietGhost&>(*window.ghostPage);
    auto& usb = static_cast<QuietUsb&>(*window.usbPage);
    const int osSelectFirst = COsSelectDlg::kTabFirstListId;
    const struct Case {
        const char* name;
        std::function<std::vector<int>()> visit;
        std::vector<int> expected;
    } cases[] = {
        {"check, when it is done",
         [&] {
             return PageCycle(window.osinfoPage.get(), COsinfoDlg::kRecheckId, [&] {
                 // The end of a check: "again" in the top row, "next" at the bottom.
                 ShowWindow(GetDlgItem(window.osinfoPage->Handle(), COsinfoDlg::kRecheckId), SW_SHOW);
                 EnableWindow(GetDlgItem(window.osinfoPage->Handle(), COsinfoDlg::kNextId), TRUE);
             });
         },
         ThenTheTabs({COsinfoDlg::kRecheckId, COsinfoDlg::kNextId})},
        {"OS selection",
         [&] { return PageCycle(window.osSelectPage.get(), osSelectFirst); },
         ThenTheTabs({COsSelectDlg::kTabFirstListId, COsSelectDlg::kTabCategoriesId, COsSelectDlg::kTabSecondListId,
                      static_cast<int>(CMyOsCatListbox::kId), COsSelectDlg::kBackId, COsSelectDlg::kNextId})},
        {"backup options",
         [&] { return PageCycle(window.backupPage.get(), CbackupDlg::kSelectAllId); },
         // This PC names no Windows version, so the drivers are not offered: their box takes no stop.
         ThenTheTabs({CbackupDlg::kSelectAllId, CbackupDlg::kOptionIds[0], CbackupDlg::kOptionIds[1],
                      CbackupDlg::kOptionIds[2], CbackupDlg::kWifiId, CbackupDlg::kWifiKeysId, CbackupDlg::kBackId,
                      CbackupDlg::kNextId})},
        {"download, failed",
         [&] {
             return PageCycle(window.downloadPage.get(), COsDownloadDlg::kAutoContinueId, [&] {
                 EXPECT_TRUE(static_cast<QuietDownload&>(*window.downloadPage).FailWithoutEngine());
             });
         },
         ThenTheTabs({COsDownloadDlg::kAutoContinueId, COsDownloadDlg::kBackId})},
        {"reboot preparation, failed",
         [&] {
             return PageCycle(window.rebootPage.get(), CRebootDlg::kBackId, [&] {
                 EXPECT_TRUE(static_cast<QuietReboot&>(*window.rebootPage).FailForWantOfAnImage());
             });
         },
         ThenTheTabs({CRebootDlg::kBackId, CRebootDlg::kRetryId})},
        {"USB maker, disk list",
         [&] {
             return PageCycle(&usb, CUsbMaker::kDiskListId, [&] {
                 usb.RefreshUsbOsList();
                 usb.RefreshUsbDisks();
             });
         },
         ThenTheTabs({CUsbMaker::kDiskListId, CUsbMaker::kFixedDisksId, CUsbMaker::kMakeId, CUsbMaker::kDiskToolId,
                      CUsbMaker::kVolumeToolId, CUsbMaker::kHotkeyId})},
        {"USB maker, image choice",
         [&] { return PageCycle(&usb, CUsbMaker::kOsListId, [&] { EXPECT_TRUE(ShowUsbImageChoice(app, usb)); }); },
         ThenTheTabs({CUsbMaker::kOsListId, CUsbMaker::kOnlyBootId, CUsbMaker::kWithOsId, CUsbMaker::kImageBackId})},
        {"Ghost",
         [&] {
             auto visited = PageCycle(&ghost, CGhostDlg::kChooseBackupId);
             // Back on the first control; one Tab on, the GHO format shows the focus (looked at).
             PostMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 0);
             gui_test::LetPostedMessagesRun(main);
             EXPECT_FALSE(gui_test::CaptureWindow(main, L"tab-focus-ghost").empty());
             return visited;
         },
         ThenTheTabs({CGhostDlg::kChooseBackupId, CGhostDlg::kFormat1Id, CGhostDlg::kFormat2Id, CGhostDlg::kStartBackupId,
                      CGhostDlg::kChooseRestoreId, CGhostDlg::kStartRestoreId})},
        {"manual (only the tabs)",
         [&] {
             window.ShowPage(window.manualPage.get());
             gui_test::LetPostedMessagesRun(main);
             return TabCycle(GetDlgItem(main, CTarvikDlg::kTabReinstallId));
         },
         ThenTheTabs({})},
        {"boot-key table",
         [&] {
             window.ShowPage(&usb);
             gui_test::Click(GetDlgItem(usb.Handle(), CUsbMaker::kImageBackId));  // the disk list again
             return TabCycleOfModalBox(main, [&] { gui_test::Click(GetDlgItem(usb.Handle(), CUsbMaker::kHotkeyId)); },
                                       Chotkey::kFirstTabId);
         },
         {Chotkey::kFirstTabId, Chotkey::kFirstTabId + 1, Chotkey::kFirstTabId + 2}},
        {"message box",
         [&] {
             app.messageBoxHook = nullptr;
             auto visited = TabCycleOfModalBox(
                 main, [] { ShowMessageBox(L"\u7ee7\u7eed\u5417\uff1f", MB_YESNO | MB_ICONQUESTION, false); }, 103);
             app.messageBoxHook = [](const std::wstring&, UINT, bool) { return IDNO; };
             return visited;
         },
         {103, 104}},
        {"protected volumes",
         [&] {
             total_partition_info volume;
             volume.letter = L"C:";
             app.diskInventory->Records().push_back(volume);
             PostMessageW(main, WM_SHOW_ADINFO, 0, 0);
             if (!gui_test::WaitFor([&] { return window.adInfoWindow && window.adInfoWindow->Handle(); }))
                 return std::vector<int>{};
             const HWND adInfo = window.adInfoWindow->Handle();
             gui_test::LetPostedMessagesRun(adInfo);
             return TabCycle(GetDlgItem(adInfo, CAdInfo::kSuspendChoiceId));
         },
         // The choice, the volumes' list, the button that acts on them.
         {CAdInfo::kSuspendChoiceId, CAdInfo::kListId, CAdInfo::kRemoveId}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, c.visit());
    }
}

}  // namespace
