// The main window, every page and the views a job or a choice leads to, a message box and the
// protected-volume window at 100, 125, 150 and 200 %. Wine takes the screen's DPI from the prefix's
// LogPixels value when a program starts, so each scale runs in a program of its own: this test starts
// itself once per scale with the value set, and the started copy lays the windows out, checks them
// and writes their pictures.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/TarvikApp.h"
#include "app/TarvikDlg.h"
#include "app/WorkflowMessages.h"
#include "framework/Dpi.h"
#include "inspect/DiskInventory.h"
#include "framework/TextConvert.h"
#include "tests/app/PageFixtures.h"
#include "tests/harness/GuiTest.h"
#include "ui/MessageBox.h"

namespace {

using namespace page_fixtures;

constexpr UINT kScales[] = {96, 120, 144, 192};
constexpr wchar_t kChildVariable[] = L"TARVIK_DPI_LAYOUT_CHILD";

std::wstring Describe(HWND control) {
    wchar_t className[64] = {};
    GetClassNameW(control, className, 64);
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    std::wostringstream text;
    text << L"id " << GetDlgCtrlID(control) << L" (" << className << L") " << rect.left << L',' << rect.top << L'-'
         << rect.right << L',' << rect.bottom;
    return text.str();
}

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += c < 128 ? static_cast<char>(c) : '?';
    return narrow;
}

// A picture laid under other controls on purpose: it clips itself to its siblings, so it never paints
// over them (the banner of the header, the hint under the OS selection page's buttons).
bool IsPictureLaidUnder(HWND control) {
    wchar_t className[16] = {};
    GetClassNameW(control, className, 16);
    const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
    return lstrcmpiW(className, L"Static") == 0 && (style & SS_TYPEMASK) == SS_OWNERDRAW && (style & WS_CLIPSIBLINGS);
}

// Pairs of visible sibling controls of `parent` (nested pages included) whose rectangles overlap,
// leaving out disabled windows (they take no clicks) and pictures laid under the others.
std::vector<std::string> OverlappingControls(HWND parent) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsWindowVisible(child)) children.push_back(child);
    }
    std::vector<std::string> overlaps;
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (!IsWindowEnabled(children[i]) || IsPictureLaidUnder(children[i])) continue;
        for (std::size_t j = i + 1; j < children.size(); ++j) {
            if (!IsWindowEnabled(children[j]) || IsPictureLaidUnder(children[j])) continue;
            RECT a{}, b{}, both{};
            GetWindowRect(children[i], &a);
            GetWindowRect(children[j], &b);
            if (IntersectRect(&both, &a, &b)) overlaps.push_back(Narrow(Describe(children[i]) + L" / " + Describe(children[j])));
        }
    }
    for (const HWND child : children) {
        for (const std::string& nested : OverlappingControls(child)) overlaps.push_back(nested);
    }
    return overlaps;
}

// A visible top-level dialog with an owner (the message box over the main window).
BOOL CALLBACK FindOwnedDialog(HWND candidate, LPARAM found) {
    wchar_t className[16] = {};
    GetClassNameW(candidate, className, 16);
    if (lstrcmpW(className, L"#32770") != 0 || !IsWindowVisible(candidate) || !GetWindow(candidate, GW_OWNER))
        return TRUE;
    *reinterpret_cast<HWND*>(found) = candidate;
    return FALSE;
}

std::wstring PictureName(UINT dpi, const std::wstring& what) {
    return L"dpi" + std::to_wstring(dpi * 100 / 96) + L"-" + what;
}

// The work of one started copy: everything laid out at the DPI Wine gives this program.
void CheckLayoutAtThisDpi(UINT expectedDpi) {
    ASSERT_TRUE(MakeProcessDpiAware());
    DemoStickMachine machine;
    std::wstring error;
    ASSERT_TRUE(machine.Load(error)) << WideToUtf8(error);
    CTarvikApp app(&machine);
    app.LoadSkinArchive();
    app.messageBoxHook = [](const std::wstring&, UINT, bool) { return IDNO; };
    TempFolder work;
    OfferOneImage(app, work.Path());

    CTarvikDlg window(QuietPages());
    ASSERT_TRUE(window.CreateModeless(nullptr));
    const HWND main = window.Handle();

    ASSERT_EQ(expectedDpi, DpiOfWindow(main)) << "Wine did not take the LogPixels value";
    RECT frame{};
    GetWindowRect(main, &frame);
    EXPECT_EQ(MulDiv(920, expectedDpi, 96), frame.right - frame.left);
    EXPECT_EQ(MulDiv(580, expectedDpi, 96), frame.bottom - frame.top);
    // The first tab button of the header: its rectangle at the screen's scale.
    RECT tab{};
    GetWindowRect(GetDlgItem(main, CTarvikDlg::kTabReinstallId), &tab);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&tab), 2);
    EXPECT_EQ(MulDiv(10, expectedDpi, 96), tab.left);
    EXPECT_EQ(MulDiv(119, expectedDpi, 96), tab.bottom);

    // Every page as it first shows, then the views a job or a choice leads to.
    auto& usb = static_cast<QuietUsb&>(*window.usbPage);
    auto& ghost = static_cast<QuietGhost&>(*window.ghostPage);
    struct Shown {
        TarvikPage* page;
        const wchar_t* name;
        int tab;                      // the header's tab that shows checked with it
        std::function<bool()> enter;  // brings the page into the view; false when it did not get there
    };
    constexpr int reinstall = CTarvikDlg::kTabReinstallId;
    const Shown shown[] = {
        {window.osinfoPage.get(), L"check", reinstall, {}},
        {window.osSelectPage.get(), L"os-select", reinstall, {}},
        {window.backupPage.get(), L"backup", reinstall, {}},
        {window.downloadPage.get(), L"download", reinstall, {}},
        {window.rebootPage.get(), L"reboot", reinstall, {}},
        {window.usbPage.get(), L"usb", CTarvikDlg::kTabUsbId, {}},
        {window.ghostPage.get(), L"ghost", CTarvikDlg::kTabGhostId, {}},
        {window.manualPage.get(), L"manual", CTarvikDlg::kTabManualId, {}},
        {window.downloadPage.get(), L"download-failed", reinstall,
         [&] { return static_cast<QuietDownload&>(*window.downloadPage).FailWithoutEngine(); }},
        {window.rebootPage.get(), L"reboot-failed", reinstall,
         [&] { return static_cast<QuietReboot&>(*window.rebootPage).FailForWantOfAnImage(); }},
        {window.usbPage.get(), L"usb-disk-list", CTarvikDlg::kTabUsbId,
         [&] {
             usb.RefreshUsbOsList();
             usb.RefreshUsbDisks();
             return usb.DiskList().RowCount() == 1;
         }},
        {window.usbPage.get(), L"usb-image-choice", CTarvikDlg::kTabUsbId, [&] { return ShowUsbImageChoice(app, usb); }},
        {&ghost, L"ghost-backup-running", CTarvikDlg::kTabGhostId, [&] { return ghost.ShowJobUnderWay(app, false); }},
        {&ghost, L"ghost-restore-running", CTarvikDlg::kTabGhostId,
         [&] { return ghost.EndJob() && ghost.ShowJobUnderWay(app, true); }},
    };
    for (const Shown& item : shown) {
        SCOPED_TRACE(Narrow(item.name));
        window.ShowPage(item.page);
        for (const int tab : {CTarvikDlg::kTabReinstallId, CTarvikDlg::kTabUsbId, CTarvikDlg::kTabGhostId, CTarvikDlg::kTabManualId})
            CheckDlgButton(main, tab, tab == item.tab ? BST_CHECKED : BST_UNCHECKED);
        gui_test::LetPostedMessagesRun(main);
        if (item.enter) {
            EXPECT_TRUE(item.enter());
        }
        gui_test::LetPostedMessagesRun(main);
        RECT area{};
        GetWindowRect(item.page->Handle(), &area);
        EXPECT_EQ(MulDiv(460, expectedDpi, 96), area.bottom - area.top);
        EXPECT_EQ(std::vector<std::wstring>{}, gui_test::ControlsOutsideTheirParents(main));
        EXPECT_EQ(std::vector<std::string>{}, OverlappingControls(item.page->Handle()));
        EXPECT_FALSE(gui_test::CaptureWindow(main, PictureName(expectedDpi, item.name)).empty());
    }

    EXPECT_TRUE(ghost.EndJob());

    // A message box of the program's own look, with its two buttons inside and apart. It runs a modal
    // loop: a helper thread looks at it and answers.
    app.messageBoxHook = nullptr;
    const DWORD uiThread = GetCurrentThreadId();
    std::atomic<HWND> boxSeen{nullptr};
    std::vector<std::wstring> boxOutside;
    std::vector<std::string> boxOverlaps;
    std::wstring boxPicture;
    std::thread answer([&] {
        HWND box = nullptr;
        for (int i = 0; i < 100 && !box; ++i) {
            Sleep(50);
            EnumThreadWindows(uiThread, FindOwnedDialog, reinterpret_cast<LPARAM>(&box));
        }
        if (!box) return;
        boxSeen = box;
        boxOutside = gui_test::ControlsOutsideTheirParents(box);
        boxOverlaps = OverlappingControls(box);
        boxPicture = gui_test::CaptureWindow(box, PictureName(expectedDpi, L"message-box"));
        PostMessageW(box, WM_COMMAND, IDNO, 0);
    });
    ShowMessageBox(L"\u786e\u5b9a\u8981\u9000\u51fa\u5417\uff1f", MB_YESNO | MB_ICONQUESTION, false);
    answer.join();
    EXPECT_NE(nullptr, boxSeen.load());
    EXPECT_EQ(std::vector<std::wstring>{}, boxOutside);
    EXPECT_EQ(std::vector<std::string>{}, boxOverlaps);
    EXPECT_FALSE(boxPicture.empty());

    // The protected-volume window beside the main window.
    total_partition_info volume;
    volume.letter = L"C:";
    app.diskInventory->Records().push_back(volume);
    PostMessageW(main, WM_SHOW_ADINFO, 0, 0);
    ASSERT_TRUE(gui_test::WaitFor([&] { return window.adInfoWindow && window.adInfoWindow->Handle(); }));
    const HWND adInfo = window.adInfoWindow->Handle();
    gui_test::LetPostedMessagesRun(adInfo);
    RECT adFrame{};
    GetWindowRect(adInfo, &adFrame);
    EXPECT_EQ(MulDiv(350, expectedDpi, 96), adFrame.right - adFrame.left);
    EXPECT_EQ(MulDiv(300, expectedDpi, 96), adFrame.bottom - adFrame.top);
    EXPECT_EQ(std::vector<std::wstring>{}, gui_test::ControlsOutsideTheirParents(adInfo));
    EXPECT_EQ(std::vector<std::string>{}, OverlappingControls(adInfo));
    EXPECT_FALSE(gui_test::CaptureWindow(adInfo, PictureName(expectedDpi, L"protected-volume")).empty());
    window.adInfoWindow.reset();
}

// The prefix's screen DPI, put back when the test ends.
class LogPixelsSetting {
public:
    LogPixelsSetting() {
        DWORD size = sizeof(saved_);
        had_ = RegGetValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &saved_, &size) ==
               ERROR_SUCCESS;
    }
    ~LogPixelsSetting() {
        if (had_)
            Set(saved_);
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels");
    }
    bool Set(DWORD dpi) {
        return RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", REG_DWORD, &dpi, sizeof(dpi)) == ERROR_SUCCESS;
    }

private:
    static constexpr wchar_t kKey[] = L"Control Panel\\Desktop";
    DWORD saved_ = 96;
    bool had_ = false;
};

std::wstring ThisProgram() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

}  // namespace

TEST(DpiLayout, EveryPageFitsAndIsDrawnAtFourScales) {
    if (const char* child = std::getenv("TARVIK_DPI_LAYOUT_CHILD")) {
        CheckLayoutAtThisDpi(static_cast<UINT>(std::atoi(child)));
        return;
    }
    LogPixelsSetting setting;
    for (const UINT dpi : kScales) {
        SCOPED_TRACE(dpi);
        ASSERT_TRUE(setting.Set(dpi));
        SetEnvironmentVariableW(kChildVariable, std::to_wstring(dpi).c_str());
        const std::wstring report = gui_test::ScreenshotFolder() + L"\\dpi-layout-" + std::to_wstring(dpi) + L".xml";
        DeleteFileW(report.c_str());
        gui_test::ChildProcess copy;
        ASSERT_TRUE(copy.Start(ThisProgram(), L"--gtest_filter=DpiLayout.* --gtest_output=xml:\"" + report + L"\""));
        const DWORD code = copy.WaitForExit(240000);
        SetEnvironmentVariableW(kChildVariable, nullptr);
        std::ifstream file{std::filesystem::path(report)};
        std::stringstream content;
        content << file.rdbuf();
        EXPECT_EQ(0u, code) << content.str();
        DeleteFileW(report.c_str());
    }
}
