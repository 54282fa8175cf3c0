#include "catalog/COsSelectDlg.h"

#include <algorithm>

#include "app/TarvikApp.h"
#include "app/WorkflowMessages.h"
#include "foundation/ProtectedLiteral.h"
#include "texts/osselect_texts.h"
#include "ui/CMyMemDC.h"

namespace {

constexpr COLORREF kBandColour = RGB(245, 245, 245);
constexpr COLORREF kBorderColour = RGB(40, 47, 53);
constexpr COLORREF kFrameColour = RGB(0xD9, 0xDE, 0xE3);
constexpr COLORREF kHintColour = 0x0000FF;  // red
constexpr int kHintFontHeight = -14;
constexpr RECT kHintRect = {235, 395, 825, 425};
constexpr RECT kHintTextRect = {240, 400, 590, 420};

std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

struct TabButton {
    int id;
    int tab;
    RECT rect;
    const char* normal;
    const char* down;
    const char* over;
    const char* caption;
};
// From left to right; the first starts the radio group.
constexpr TabButton kTabs[] = {
    {COsSelectDlg::kTabFirstListId, 2, {380, 7, 480, 35}, lit::OsSelectTab503Normal, lit::OsSelectTab503Down,
     lit::OsSelectTab503Over, lit::OsSelectTab503Caption},
    {COsSelectDlg::kTabCategoriesId, 1, {480, 7, 580, 35}, lit::OsSelectTab502Normal, lit::OsSelectTab502Down,
     lit::OsSelectTab502Over, lit::OsSelectTab502Caption},
    {COsSelectDlg::kTabSecondListId, 3, {580, 7, 680, 35}, lit::OsSelectTab504Normal, lit::OsSelectTab504Down,
     lit::OsSelectTab504Over, lit::OsSelectTab504Caption},
};

}  // namespace

bool COsSelectDlg::OnInitDialog() {
    const HWND page = Handle();
    steps_.Create(page, kStep);
    title_.CreatePicture(page, 0, RECT{240, 5, 380, 35});
    title_.SetImageName(Text(lit::OsSelectTitleImage));

    for (std::size_t i = 0; i < std::size(kTabs); ++i) {
        const TabButton& tab = kTabs[i];
        const DWORD group = i == 0 ? WS_GROUP : 0;
        tabs_[i].CreateButton(page, tab.id, tab.rect, WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON | group,
                              Text(tab.caption));
        tabs_[i].SetSkin(Text(tab.normal), Text(tab.down), Text(tab.over));
        if (tab.tab == 1) SendMessageW(tabs_[i].Handle(), BM_SETCHECK, BST_CHECKED, 0);
    }

    categoryList_.CreateList(page, kListRect, CMyOsCatListbox::kId);
    SetWindowLongPtrW(categoryList_.Handle(), GWL_STYLE, GetWindowLongPtrW(categoryList_.Handle(), GWL_STYLE) | WS_GROUP);
    firstList_.CreateList(page, kListRect, CMyOsListbox::kFirstId);
    ShowWindow(firstList_.Handle(), SW_HIDE);
    secondList_.CreateList(page, kListRect, CMyOsListbox::kSecondId);
    ShowWindow(secondList_.Handle(), SW_HIDE);

    // The hint picture lies under the buttons it reaches below.
    hint_.CreatePicture(page, 0, kHintRect, WS_VISIBLE | WS_CLIPSIBLINGS);
    hint_.SetImageName(Text(lit::OsSelectHintImage));
    noSelection_.CreateText(page, kHintTextId, kHintTextRect, Text(lit::OsSelectNoSelection),
                            WS_CLIPSIBLINGS | SS_LEFTNOWORDWRAP | SS_NOPREFIX);
    noSelection_.SetFontByHeight(kHintFontHeight, RevealLiteralW(lit::OsSelectHintFont));
    noSelection_.SetTextColor(kHintColour);

    back_.CreateButton(page, kBackId, RECT{600, 405, 720, 445}, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | WS_GROUP,
                       Text(lit::OsSelectBackCaption));
    back_.SetSkin(Text(lit::OsSelectBackNormal), Text(lit::OsSelectBackDown), Text(lit::OsSelectBackOver));
    next_.CreateButton(page, kNextId, RECT{760, 405, 880, 445}, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                       Text(lit::OsSelectNextCaption));
    next_.SetSkin(Text(lit::OsSelectNextNormal), Text(lit::OsSelectNextDown), Text(lit::OsSelectNextOver),
                  Text(lit::OsSelectNextDisabled));
    for (HWND under : {hint_.Handle(), noSelection_.Handle()})
        SetWindowPos(under, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return true;
}

void COsSelectDlg::RefreshOsList() {
    const CTarvikApp& app = TheApp();
    categoryList_.Clear();
    for (std::size_t i = 0; i < app.categories.size(); ++i) {
        if (app.categories[i].enabled) categoryList_.AddCategory(app.categories[i], static_cast<int>(i));
    }
    const std::size_t entries = std::min<std::size_t>(std::max(app.osEntryCount, 0), app.osEntries.size());
    for (std::size_t j = 0; j < entries; ++j) categoryList_.AddEntry(app.osEntries[j], static_cast<int>(j));
    categoryList_.SetSelection(entries > 0 ? 0 : -1);
    categoryList_.Relayout();
    ShowNoSelectionHint(false);
}

int COsSelectDlg::CurrentSelection() const {
    switch (currentTab_) {
        case 2: return firstList_.Selection();
        case 3: return secondList_.Selection();
        default: return categoryList_.Selection();
    }
}

void COsSelectDlg::OnTab(int tab) {
    if (tab == currentTab_) return;
    CMyOsCatListbox* categories = &categoryList_;
    Window* lists[] = {categories, &firstList_, &secondList_};
    ShowWindow(lists[currentTab_ - 1]->Handle(), SW_HIDE);
    ShowWindow(lists[tab - 1]->Handle(), SW_SHOW);
    SetFocus(lists[tab - 1]->Handle());
    currentTab_ = tab;
    ShowNoSelectionHint(false);
}

void COsSelectDlg::OnNext() {
    CTarvikApp& app = TheApp();
    const int selection = CurrentSelection();
    // The download page cannot use "nothing chosen": the page stays and says what is missing.
    if (selection < 0) {
        ShowNoSelectionHint(true);
        return;
    }
    ShowNoSelectionHint(false);
    app.selectedOsTab = currentTab_;
    app.selectedOsIndex = selection;
    const HWND main = GetParent(Handle());
    if (!main) return;
    if (app.backFromDownload == 0) {
        SendMessageW(main, WM_PAGE_NAVIGATE, kTemplateId, 1);
    } else {
        app.backFromDownload = 0;
        SendMessageW(main, WM_PAGE_NAVIGATE, kTemplateId, 2);
        SendMessageW(main, WM_START_DOWNLOAD, 0, 0);
    }
}

bool COsSelectDlg::NoSelectionHintShown() const { return IsWindowVisible(noSelection_.Handle()) != FALSE; }

void COsSelectDlg::ShowNoSelectionHint(bool show) {
    if (NoSelectionHintShown() == show) return;
    ShowWindow(hint_.Handle(), show ? SW_HIDE : SW_SHOW);
    ShowWindow(noSelection_.Handle(), show ? SW_SHOW : SW_HIDE);
}

void COsSelectDlg::OnPaint() {
    PaintDC paint(Handle());
    CMyMemDC dc(paint.Get(), Handle());
    const RECT client = dc.Client();
    const RECT band{0, 0, std::min<LONG>(200, client.right), client.bottom};
    UniqueBrush bandBrush(CreateSolidBrush(kBandColour));
    FillRect(dc, &band, bandBrush.Get());
    const RECT rest{band.right, 0, client.right, client.bottom};
    FillRect(dc, &rest, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    UniqueBrush frame(CreateSolidBrush(kFrameColour));
    const RECT around{kListRect.left - 1, kListRect.top - 1, kListRect.right + 1, kListRect.bottom + 1};
    FrameRect(dc, &around, frame.Get());
    UniqueBrush border(CreateSolidBrush(kBorderColour));
    const RECT edges[] = {{0, 0, 1, client.bottom},
                          {0, client.bottom - 1, client.right, client.bottom},
                          {client.right - 1, 0, client.right, client.bottom}};
    for (const RECT& edge : edges) FillRect(dc, &edge, border.Get());
}

LRESULT COsSelectDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) {
                switch (LOWORD(wParam)) {
                    case kTabCategoriesId: OnTab(1); return 0;
                    case kTabFirstListId: OnTab(2); return 0;
                    case kTabSecondListId: OnTab(3); return 0;
                    case kNextId: OnNext(); return 0;
                    case kBackId: SendMessageW(GetParent(Handle()), WM_PAGE_NAVIGATE, kTemplateId, -1); return 0;
                }
            }
            break;
        case WM_PARENTNOTIFY:
            // A click into a list may choose an image: the hint has said its piece.
            if (LOWORD(wParam) == WM_LBUTTONDOWN) ShowNoSelectionHint(false);
            break;
        case WM_ERASEBKGND: return TRUE;
        case WM_PAINT: OnPaint(); return 0;
    }
    return TarvikPage::HandleMessage(message, wParam, lParam);
}
