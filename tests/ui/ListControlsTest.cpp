// The owner-drawn OS lists: which rows the category list shows under which header, collapsing,
// scrolling by bar and wheel, the selection through clicks and relayouts, and the flat list's
// unavailable entries. The lists run in a real window with the program's skin pictures.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app/TarvikApp.h"
#include "framework/Window.h"
#include "tests/harness/GuiTest.h"
#include "tests/ui/ListTitleInk.h"
#include "ui/CMyOsCatListbox.h"
#include "ui/CMyOsListbox.h"

namespace {

constexpr std::uint32_t kAlways = kKindMaskAlways;

COsCatInfo Category(const wchar_t* name, std::uint32_t mask, int headerMode = 0) {
    COsCatInfo category;
    category.name = name;
    category.title = std::wstring(L"分类 ") + name;
    category.subtitle = L"适合大多数电脑的系统，稳定、流畅";
    category.kindMask = kAlways | mask;
    category.headerMode = headerMode;
    return category;
}

COnlinefileinfo Entry(const wchar_t* title, std::uint32_t mask, int displayState = 0) {
    COnlinefileinfo entry;
    entry.id = title;
    entry.title = title;
    entry.infoA = L"64位";
    entry.infoB = L"4.5GB";
    entry.description = L"纯净安装，自动激活，适合办公与游戏";
    entry.kindMask = kAlways | mask;
    entry.displayState = displayState;
    return entry;
}

using list_ink::CheckTitleDrawn;
using list_ink::TitleBand;

class ListHost : public Window {
public:
    bool Open() { return Create(L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, RECT{0, 0, 640, 360}, nullptr, 0); }
};

class ListControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        app.LoadSkinArchive();
        ASSERT_TRUE(host.Open());
        ASSERT_TRUE(list.CreateList(host.Handle(), RECT{5, 5, 635, 355}, CMyOsCatListbox::kId));
    }
    // The shown rows as ids: headers as their itemId (255 + index), entries as theirs.
    std::vector<int> Shown() {
        std::vector<int> ids;
        for (std::size_t row = 0; row < list.ShownCount(); ++row) ids.push_back(list.ShownItem(row).itemId);
        return ids;
    }
    // Clicks the middle of shown row `row`.
    void ClickRow(std::size_t row) {
        const RECT rect = list.RowRect(row);
        SendMessageW(list.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(100, (rect.top + rect.bottom) / 2));
    }
    void Wheel(int delta) { SendMessageW(list.Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, delta), MAKELPARAM(100, 100)); }
    // Two categories of different kinds; entries of the first, the second and both kinds.
    void FillTwoKinds(int firstHeaderMode = 0) {
        list.AddCategory(Category(L"win10", 1, firstHeaderMode), 0);
        list.AddCategory(Category(L"win7", 2), 1);
        list.AddEntry(Entry(L"Windows 10 专业版", 1), 0);
        list.AddEntry(Entry(L"Windows 7 旗舰版", 2), 1);
        list.AddEntry(Entry(L"Windows 通用版", 3), 2);
        list.SetSelection(0);
        list.Relayout();
    }

    CTarvikApp app;
    ListHost host;
    CMyOsCatListbox list;
};

TEST_F(ListControlsTest, AnEmptyListShowsNothingAndCannotScroll) {
    list.Relayout();
    EXPECT_EQ(0u, list.ShownCount());
    EXPECT_EQ(0, list.ContentHeight());
    EXPECT_EQ(0, list.ScrollLimit());
    Wheel(-120);
    EXPECT_EQ(0, list.ScrollPosition());
}

TEST_F(ListControlsTest, EntriesAppearUnderEveryHeaderWhoseKindTheyHave) {
    FillTwoKinds();
    // Headers start collapsed.
    EXPECT_EQ((std::vector<int>{255, 256}), Shown());
    ClickRow(1);  // the second header opens
    EXPECT_EQ((std::vector<int>{255, 256, 1, 2}), Shown());
    ClickRow(0);  // the first header opens
    EXPECT_EQ((std::vector<int>{255, 0, 2, 256, 1, 2}), Shown());
    EXPECT_EQ(2 * CMyOsCatListbox::kHeaderHeight + 4 * CMyOsCatListbox::kEntryHeight, list.ContentHeight());
    ClickRow(2);  // the shared entry under the first header
    EXPECT_EQ(2, list.Selection());
    EXPECT_FALSE(gui_test::CaptureWindow(host.Handle(), L"os-category-list").empty());

    // Collapsing and opening again keeps the selection.
    ClickRow(0);
    EXPECT_EQ((std::vector<int>{255, 256, 1, 2}), Shown());
    EXPECT_EQ(2, list.Selection());
    ClickRow(0);
    EXPECT_EQ(2, list.Selection());
}

TEST_F(ListControlsTest, AHeaderThatCannotCollapseStaysOpen) {
    FillTwoKinds(CMyOsCatListbox::kFixedHeaderMode);
    EXPECT_EQ((std::vector<int>{255, 0, 2, 256}), Shown());
    ClickRow(0);
    EXPECT_EQ((std::vector<int>{255, 0, 2, 256}), Shown());
}

TEST_F(ListControlsTest, AnEntryWithoutItsHeaderIsNotShownAndWithoutHeadersAllAre) {
    list.AddCategory(Category(L"win10", 1, CMyOsCatListbox::kFixedHeaderMode), 0);
    list.AddEntry(Entry(L"Windows 10", 1), 0);
    list.AddEntry(Entry(L"Windows XP", 4), 1);  // its category was disabled: no header
    list.Relayout();
    EXPECT_EQ((std::vector<int>{255, 0}), Shown());

    list.Clear();
    list.AddEntry(Entry(L"Windows 10", 1), 0);
    list.AddEntry(Entry(L"Windows XP", 4), 1);
    list.Relayout();
    EXPECT_EQ((std::vector<int>{0, 1}), Shown());
    EXPECT_EQ(-1, list.Selection());  // a cleared list has no selection
}

TEST_F(ListControlsTest, ACategoryTooLongForTheListScrollsAndStopsAtBothEnds) {
    list.AddCategory(Category(L"win10", 1), 0);
    list.AddCategory(Category(L"win7", 2), 1);
    for (int i = 0; i < 6; ++i) list.AddEntry(Entry(L"Windows 10 版本", 1), i);
    list.SetSelection(0);
    list.Relayout();
    ClickRow(0);
    ASSERT_EQ(8u, list.ShownCount());
    const int limit = list.ScrollLimit();
    EXPECT_EQ(list.ContentHeight() - 350, limit);

    Wheel(120);  // at the top: nothing
    EXPECT_EQ(0, list.ScrollPosition());
    Wheel(-120);
    EXPECT_EQ(COwnerDrawnList<OSCATLIST_ITEM>::kWheelStep, list.ScrollPosition());
    SendMessageW(list.Handle(), WM_VSCROLL, SB_PAGEDOWN, 0);
    EXPECT_EQ(COwnerDrawnList<OSCATLIST_ITEM>::kWheelStep + COwnerDrawnList<OSCATLIST_ITEM>::kLineStep,
              list.ScrollPosition());
    for (int i = 0; i < 40; ++i) Wheel(-120);
    EXPECT_EQ(limit, list.ScrollPosition());
    Wheel(-120);  // at the bottom: nothing
    EXPECT_EQ(limit, list.ScrollPosition());
    EXPECT_FALSE(gui_test::CaptureWindow(host.Handle(), L"os-category-list-scrolled").empty());

    // The second header, now at the bottom, opens; its rows are found where they are painted.
    const std::size_t last = list.ShownCount() - 1;
    const RECT before = list.RowRect(last);
    EXPECT_LE(before.bottom, 350);
    ClickRow(last);
    // Clicking it again collapses it and scrolls so that it stays in view.
    ClickRow(last);
    const RECT after = list.RowRect(list.ShownCount() - 1);
    EXPECT_GE(after.top, 0);
    EXPECT_LE(after.bottom, 350);
    for (int i = 0; i < 40; ++i) Wheel(120);
    EXPECT_EQ(0, list.ScrollPosition());
}

TEST_F(ListControlsTest, EveryRowDrawsItsOwnTitle) {
    // One open category; a short and a long title, so the ink tells the rows apart.
    list.AddCategory(Category(L"win10", 1, CMyOsCatListbox::kFixedHeaderMode), 0);
    list.AddEntry(Entry(L"Win 7", 1), 0);
    list.AddEntry(Entry(L"Windows 10 专业工作站版 64 位", 1), 1);
    list.SetSelection(1);
    list.Relayout();
    ASSERT_EQ(3u, list.ShownCount());
    const std::wstring titles[] = {L"分类 win10", L"Win 7", L"Windows 10 专业工作站版 64 位"};
    gui_test::Picture picture;
    ASSERT_FALSE(gui_test::CaptureWindow(host.Handle(), L"os-category-list-titles", &picture).empty());
    RECT ink[3]{};
    for (std::size_t row = 0; row < 3; ++row) {
        const OSCATLIST_ITEM& item = list.ShownItem(row);
        EXPECT_EQ(titles[row], CMyOsCatListbox::TitleOf(item));
        ink[row] = CheckTitleDrawn(picture, list.Handle(),
                                   list_ink::CategoryTitleBand(item, list.RowRect(row)), row);
    }
    // The long title reaches far beyond the short one: each row draws its own text.
    EXPECT_GT(ink[2].right, ink[1].right + 100);
}

TEST(FlatOsList, AnUnavailableEntryCannotBeChosen) {
    CTarvikApp app;
    app.LoadSkinArchive();
    ListHost host;
    ASSERT_TRUE(host.Open());
    CMyOsListbox list;
    ASSERT_TRUE(list.CreateList(host.Handle(), RECT{5, 5, 635, 355}, CMyOsListbox::kFirstId));
    const COnlinefileinfo entries[] = {Entry(L"Windows 10", 1), Entry(L"Windows 11", 1, 2), Entry(L"Hidden", 1)};
    list.AddEntry(entries[0], 0);
    list.AddEntry(entries[1], 1);
    COnlinefileinfo hidden = entries[2];
    hidden.kindMask = 1;  // top bit clear: not listed
    list.AddEntry(hidden, 2);
    list.Relayout();
    ASSERT_EQ(2u, list.ShownCount());
    const auto click = [&](std::size_t row) {
        const RECT rect = list.RowRect(row);
        SendMessageW(list.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(100, (rect.top + rect.bottom) / 2));
    };
    click(0);
    EXPECT_EQ(0, list.Selection());
    click(1);
    EXPECT_EQ(0, list.Selection());
    EXPECT_FALSE(gui_test::CaptureWindow(host.Handle(), L"os-flat-list").empty());
}

TEST(FlatOsList, EveryRowDrawsItsOwnTitle) {
    CTarvikApp app;
    app.LoadSkinArchive();
    ListHost host;
    ASSERT_TRUE(host.Open());
    CMyOsListbox list;
    ASSERT_TRUE(list.CreateList(host.Handle(), RECT{5, 5, 635, 355}, CMyOsListbox::kFirstId));
    list.AddEntry(Entry(L"Windows 10 专业工作站版 64 位", 1), 0);
    list.AddEntry(Entry(L"Win 7", 1, CMyOsListbox::kUnavailable), 1);  // greyed out, still titled
    list.SetSelection(0);
    list.Relayout();
    ASSERT_EQ(2u, list.ShownCount());
    const std::wstring titles[] = {L"Windows 10 专业工作站版 64 位", L"Win 7"};
    gui_test::Picture picture;
    ASSERT_FALSE(gui_test::CaptureWindow(host.Handle(), L"os-flat-list-titles", &picture).empty());
    RECT ink[2]{};
    for (std::size_t row = 0; row < 2; ++row) {
        EXPECT_EQ(titles[row], CMyOsListbox::TitleOf(list.ShownItem(row)));
        // The icon takes the left 100 pixels, the selected badge the right 215.
        ink[row] = CheckTitleDrawn(picture, list.Handle(), TitleBand(list.RowRect(row), 100, 215), row);
    }
    EXPECT_GT(ink[0].right, ink[1].right + 100);
}

TEST(UsbOsList, EveryRowDrawsItsUsbTextOrItsTitle) {
    CTarvikApp app;
    app.LoadSkinArchive();
    ListHost host;
    ASSERT_TRUE(host.Open());
    CMyUsbOsListbox list;
    ASSERT_TRUE(list.CreateList(host.Handle(), RECT{5, 5, 635, 355}, CMyUsbOsListbox::kId));
    COnlinefileinfo withUsbText = Entry(L"Win 7", 1);
    withUsbText.usbTextA = L"U盘专用 Windows 10 PE 维护工具箱 64 位";
    list.AddEntry(withUsbText, 0);
    list.AddEntry(Entry(L"Win 7", 1), 1);
    list.SetSelection(0);
    list.Relayout();
    ASSERT_EQ(2u, list.ShownCount());
    const std::wstring titles[] = {L"U盘专用 Windows 10 PE 维护工具箱 64 位", L"Win 7"};
    gui_test::Picture picture;
    ASSERT_FALSE(gui_test::CaptureWindow(host.Handle(), L"usb-os-list-titles", &picture).empty());
    RECT ink[2]{};
    for (std::size_t row = 0; row < 2; ++row) {
        EXPECT_EQ(titles[row], CMyUsbOsListbox::TitleOf(list.ShownItem(row)));
        ink[row] = CheckTitleDrawn(picture, list.Handle(), list_ink::UsbImageTitleBand(list.RowRect(row)), row);
    }
    EXPECT_GT(ink[0].right, ink[1].right + 100);
}

}  // namespace
