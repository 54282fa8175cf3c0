// The backup options page's export choices on simulated PCs: on Windows 10 the drivers and Wi-Fi boxes
// are ticked and the keys' box is not; on Windows 7 the drivers are not offered and a line says why; the
// adapters' drivers are named; the new controls stay inside the page, overlap nothing and show their
// whole text. Screenshots of both go to the screenshot folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backup/CbackupDlg.h"
#include "tests/harness/GuiTest.h"
#include "tests/reinstall/HandoffFixture.h"

namespace {

// Describes a simulated PC with the given Windows version and two network adapters. The summary
// line expected below names both adapters with their inf files, and marks only netrtwlane.inf as
// built into the system.
std::string Pc(const std::string& version) {
    return R"({"windowsVersion": ")" + version + R"(",
  "networkAdapters": [
      {"name": "Intel(R) Ethernet Connection I219-V", "inf": "oem3.inf"},
      {"name": "Realtek 8821CE Wireless LAN 802.11ac PCI-E NIC", "inf": "netrtwlane.inf"}]})";
}

// Turns a control's screen rectangle into page client coordinates. Passing the RECT as two POINTs
// works because its fields are laid out as left, top, right, bottom.
RECT RectInPage(HWND page, HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Whether the control's text, in its own font, fits its client area (wrapped when `wrapped`).
bool TextFits(HWND control, bool wrapped) {
    RECT client{};
    GetClientRect(control, &client);
    const std::wstring text = gui_test::GetText(control);
    const HDC dc = GetDC(control);
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    // Starts at the client width and zero height. With DT_WORDBREAK, DT_CALCRECT wraps at that
    // width and grows the bottom; with DT_SINGLELINE it widens the right edge to the text's
    // natural width. Either overflow fails the comparison below.
    RECT needed{0, 0, client.right, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
              DT_CALCRECT | DT_NOPREFIX | (wrapped ? DT_WORDBREAK : DT_SINGLELINE));
    // The previous font goes back into the DC before it is released.
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return needed.right <= client.right && needed.bottom <= client.bottom;
}

// `name` names the test instance and its screenshot; `version` feeds Pc; `driversOffered` is what
// the page should show for that version.
struct PageCase {
    const char* name;
    const char* version;
    bool driversOffered;
};

class BackupPage : public ::testing::TestWithParam<PageCase> {
protected:
    void SetUp() override {
        pc = std::make_unique<HandoffMachine>(Pc(GetParam().version));
        ASSERT_TRUE(pc->app);
        pc->app->LoadSkinArchive();
        // A 920×460 popup stands in for the main window; the page is resized to fill it exactly.
        host = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 920, 460, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
        page = std::make_unique<CbackupDlg>();
        ASSERT_TRUE(page->CreateModeless(host));
        SetWindowPos(page->Handle(), nullptr, 0, 0, 920, 460, SWP_NOZORDER);
        ShowWindow(page->Handle(), SW_SHOW);
    }
    // Tears down in reverse order: the page's window, then its host, then the simulated machine.
    void TearDown() override {
        if (page && page->Handle()) DestroyWindow(page->Handle());
        page.reset();
        if (host) DestroyWindow(host);
        pc.reset();
    }
    HWND Control(int id) const { return GetDlgItem(page->Handle(), id); }

    std::unique_ptr<HandoffMachine> pc;
    HWND host = nullptr;
    std::unique_ptr<CbackupDlg> page;
};

TEST_P(BackupPage, OffersTheExportChoicesThisWindowsCanKeep) {
    const PageCase& c = GetParam();
    const HWND drivers = Control(CbackupDlg::kDriversId);
    const HWND wifi = Control(CbackupDlg::kWifiId);
    const HWND keys = Control(CbackupDlg::kWifiKeysId);
    const HWND keysNote = Control(CbackupDlg::kKeysNoteId);
    const HWND driversNote = Control(CbackupDlg::kDriversNoteId);
    const HWND summary = Control(CbackupDlg::kSummaryId);
    for (const HWND control : {drivers, wifi, keys, keysNote, driversNote, summary}) ASSERT_TRUE(control);

    // The drivers' box is visible and ticked only when offered; otherwise the note takes its
    // place.
    EXPECT_EQ(c.driversOffered, gui_test::IsVisible(drivers));
    EXPECT_EQ(c.driversOffered ? BST_CHECKED : BST_UNCHECKED, gui_test::GetCheck(drivers));
    EXPECT_EQ(!c.driversOffered, gui_test::IsVisible(driversNote));
    // The note's text is checked in every case, even where it is hidden.
    EXPECT_EQ(L"Windows 7/8 没有导出驱动的系统工具，不能备份驱动程序。", gui_test::GetText(driversNote));
    EXPECT_EQ(BST_CHECKED, gui_test::GetCheck(wifi));
    EXPECT_EQ(BST_UNCHECKED, gui_test::GetCheck(keys));
    EXPECT_TRUE(gui_test::IsVisible(keysNote));
    EXPECT_EQ(L"勾选后，无线密码以明文存放在备份文件夹中", gui_test::GetText(keysNote));
    EXPECT_EQ(L"网卡驱动：Intel(R) Ethernet Connection I219-V（oem3.inf）；"
              L"Realtek 8821CE Wireless LAN 802.11ac PCI-E NIC（netrtwlane.inf，系统自带）",
              gui_test::GetText(summary));
    // The Wi-Fi box starts the row when the drivers' box is not there.
    EXPECT_EQ(c.driversOffered ? 360 : 260, RectInPage(page->Handle(), wifi).left);

    // Inside the page, whole texts, and no overlap with any other visible control.
    const HWND added[] = {drivers, wifi, keys, keysNote, driversNote, summary};
    // The page's area in page coordinates: x from 200 to 920, y from 0 to 460. A control that
    // reaches outside is clipped by the intersection, so it no longer equals its own rectangle.
    const RECT pageRect{200, 0, 920, 460};
    for (const HWND control : added) {
        if (!gui_test::IsVisible(control)) continue;
        const RECT rect = RectInPage(page->Handle(), control);
        RECT inside{};
        IntersectRect(&inside, &rect, &pageRect);
        EXPECT_TRUE(EqualRect(&inside, &rect)) << GetDlgCtrlID(control);
        // Walks every direct child of the page, including the other added controls. Rectangles
        // that only touch at an edge have an empty intersection and do not count as overlap.
        for (HWND other = GetWindow(page->Handle(), GW_CHILD); other; other = GetWindow(other, GW_HWNDNEXT)) {
            if (other == control || !gui_test::IsVisible(other)) continue;
            const RECT otherRect = RectInPage(page->Handle(), other);
            RECT overlap{};
            EXPECT_FALSE(IntersectRect(&overlap, &rect, &otherRect))
                << GetDlgCtrlID(control) << " overlaps " << GetDlgCtrlID(other);
        }
    }
    EXPECT_TRUE(TextFits(keysNote, false));
    EXPECT_TRUE(TextFits(driversNote, false));
    EXPECT_TRUE(TextFits(summary, true));

    // Saves a screenshot per case, such as "backup-page-win7". The ASCII name is widened byte by
    // byte.
    EXPECT_FALSE(gui_test::CaptureWindow(page->Handle(), std::wstring(L"backup-page-") +
                                                             std::wstring(c.name, c.name + strlen(c.name))).empty());
}

// Three versions are tested, and only 6.1.7601 expects the drivers not to be offered. The name
// generator gives instances such as
// Windows/BackupPage.OffersTheExportChoicesThisWindowsCanKeep/win81.
INSTANTIATE_TEST_SUITE_P(Windows, BackupPage,
                         ::testing::Values(PageCase{"win10", "10.0.19045", true}, PageCase{"win81", "6.3.9600", true},
                                           PageCase{"win7", "6.1.7601", false}),
                         [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

}  // namespace
