/*
 * Builds the backup options page's controls, paints its background and turns its button clicks
 * into messages to the main window. OnInitDialog creates the step indicator, the title, the folder
 * link, the select-all box and the three folder boxes, then hands off to CreateExportChoices.
 * CreateExportChoices adds the driver and Wi-Fi boxes, ticks them, shows or hides them and moves
 * them according to what DescribeExportOffer reports for this machine. The check boxes hold the
 * user's choices themselves, and the page keeps no copy of them. SetFolderLink also copies the
 * link's target and tooltip into public fields.
 */
#include "backup/CbackupDlg.h"

#include <algorithm>

#include "app/TarvikApp.h"
#include "app/WorkflowMessages.h"
#include "backup/SystemExport.h"
#include "foundation/ProtectedLiteral.h"
#include "framework/Dpi.h"
#include "texts/backuppage_texts.h"
#include "texts/systemexport_texts.h"
#include "ui/CMyMemDC.h"

namespace {

constexpr COLORREF kBandColour = 0xF5F5F5;
constexpr COLORREF kBorderColour = 0x352F28;
constexpr COLORREF kBoxOutline = 0x808080;
constexpr int kLinkFontHeight = -14;
constexpr int kLineFontHeight = -12;
constexpr COLORREF kLineColour = 0x707070;

// Every caption and picture name is a protected literal, and it is revealed as a wide string each
// time it is needed.
std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

// One box: its control id, its rectangle on the page, and the literals for its unchecked picture,
// its checked picture and its caption.
struct CheckBox {
    int id;
    RECT rect;
    const char* normal;
    const char* down;
    const char* caption;
};
// Entry i belongs to options_[i] and carries CbackupDlg::kOptionIds[i]. The three boxes sit on one
// row, 180 units apart (330, 510, 690).
const CheckBox kOptions[3] = {
    {CbackupDlg::kOptionIds[0], {330, 160, 430, 240}, lit::BackupPageDesktopNormal, lit::BackupPageDesktopDown,
     lit::BackupPageDesktopCaption},
    {CbackupDlg::kOptionIds[1], {510, 160, 610, 240}, lit::BackupPageDocumentsNormal, lit::BackupPageDocumentsDown,
     lit::BackupPageDocumentsCaption},
    {CbackupDlg::kOptionIds[2], {690, 160, 790, 240}, lit::BackupPageFavouritesNormal, lit::BackupPageFavouritesDown,
     lit::BackupPageFavouritesCaption},
};

// A check box drawn from its two pictures; hovering shows the unchecked picture (no over picture).
void CreateCheckBox(CxSkinButton& box, HWND page, const CheckBox& spec) {
    // BS_AUTOCHECKBOX makes the button toggle its own state on each click, so readers of the
    // choices query the control with BM_GETCHECK.
    box.CreateButton(page, spec.id, spec.rect, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, Text(spec.caption));
    box.SetSkin(Text(spec.normal), Text(spec.down), Text(spec.normal));
}

}  // namespace

bool CbackupDlg::OnInitDialog() {
    const HWND page = Handle();
    steps_.Create(page, kStep);
    title_.CreatePicture(page, 0, RECT{240, 5, 380, 35});
    title_.SetImageName(Text(lit::BackupPageTitleImage));

    // SS_ENDELLIPSIS cuts a long folder caption with an ellipsis inside the 500-unit box instead
    // of wrapping it onto a second line.
    folderLink_.CreateLink(page, kFolderLinkId, RECT{310, 60, 810, 85}, L"", WS_VISIBLE | SS_LEFTNOWORDWRAP |
                                                                                  SS_ENDELLIPSIS | SS_NOPREFIX |
                                                                                  SS_CENTERIMAGE);
    folderLink_.SetFontByHeight(kLinkFontHeight, RevealLiteralW(lit::BackupPageLinkFont));
    // The select-all box sits left of the folder link. Its clicks reach OnSelectAll through
    // HandleMessage.
    CreateCheckBox(selectAll_, page,
                   CheckBox{kSelectAllId, {250, 55, 300, 85}, lit::BackupPageSelectAllNormal,
                            lit::BackupPageSelectAllDown, lit::BackupPageSelectAllCaption});
    for (int i = 0; i < 3; ++i) CreateCheckBox(options_[i], page, kOptions[i]);
    note_.CreatePicture(page, 0, RECT{260, 270, 740, 306});
    note_.SetImageName(Text(lit::BackupPageNoteImage));
    CreateExportChoices();

    back_.CreateButton(page, kBackId, RECT{600, 380, 720, 420}, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                       Text(lit::BackupPageBackCaption));
    back_.SetSkin(Text(lit::BackupPageBackNormal), Text(lit::BackupPageBackDown), Text(lit::BackupPageBackOver));
    next_.CreateButton(page, kNextId, RECT{760, 380, 880, 420}, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                       Text(lit::BackupPageNextCaption));
    // Unlike back_, next_ is given a fourth picture for its disabled state.
    next_.SetSkin(Text(lit::BackupPageNextNormal), Text(lit::BackupPageNextDown), Text(lit::BackupPageNextOver),
                  Text(lit::BackupPageNextDisabled));
    return true;
}

void CbackupDlg::CreateExportChoices() {
    const HWND page = Handle();
    CreateCheckBox(drivers_, page,
                   CheckBox{kDriversId, {260, 310, 350, 330}, lit::BackupPageDriversNormal, lit::BackupPageDriversDown,
                            lit::BackupPageDriversCaption});
    CreateCheckBox(wifi_, page,
                   CheckBox{kWifiId, {360, 310, 450, 330}, lit::BackupPageWifiNormal, lit::BackupPageWifiDown,
                            lit::BackupPageWifiCaption});
    CreateCheckBox(wifiKeys_, page,
                   CheckBox{kWifiKeysId, {460, 310, 570, 330}, lit::BackupPageWifiKeysNormal, lit::BackupPageWifiKeysDown,
                            lit::BackupPageWifiKeysCaption});
    const std::wstring face = Text(lit::BackupPageLinkFont);
    const DWORD lineStyle = WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_CENTERIMAGE;
    keysNote_.CreateText(page, kKeysNoteId, RECT{580, 310, 870, 330}, Text(lit::BackupPageKeysNote), lineStyle);
    // Removing WS_VISIBLE creates this line hidden. It is shown only when the drivers are not
    // offered.
    driversNote_.CreateText(page, kDriversNoteId, RECT{260, 331, 870, 350}, Text(lit::BackupPageDriversUnavailable),
                            lineStyle & ~WS_VISIBLE);
    // Under the box, beside the buttons: as many lines as the adapters need.
    summary_.CreateText(page, kSummaryId, RECT{240, 358, 590, 424}, L"", WS_VISIBLE | SS_LEFT | SS_NOPREFIX);
    // The three lines share one font face and height, one text colour and a white background
    // matching the box painted behind them.
    for (CColorText_Static* line : {&keysNote_, &driversNote_, &summary_}) {
        line->SetFontByHeight(kLineFontHeight, face.c_str());
        line->SetTextColor(kLineColour);
        line->SetBackground(RGB(255, 255, 255));
    }
    // The Wi-Fi box starts ticked whatever the offer says. The Wi-Fi keys box is left unticked.
    SendMessageW(wifi_.Handle(), BM_SETCHECK, BST_CHECKED, 0);

    // The network comes back first after a reinstall: the adapters' drivers are offered ticked, where
    // this Windows can export them.
    const CTarvikApp& app = TheApp();
    // When app.machine is null, a default-constructed ExportOffer is used, so the summary and the
    // drivers box follow its default values.
    const ExportOffer offer = app.machine ? DescribeExportOffer(*app.machine) : ExportOffer{};
    summary_.SetText(AdapterSummary(offer.adapters));
    if (offer.driversOffered) {
        SendMessageW(drivers_.Handle(), BM_SETCHECK, BST_CHECKED, 0);
        // Returning here leaves driversNote_ hidden and the Wi-Fi controls where they were
        // created.
        return;
    }
    // Not offered: the Wi-Fi choices take the drivers' place, and a line says why.
    ShowWindow(drivers_.Handle(), SW_HIDE);
    ShowWindow(driversNote_.Handle(), SW_SHOW);
    // GetWindowRect gives pixels, so the 100-unit shift is scaled to the page's DPI before it is
    // subtracted.
    const int kShift = ScaleToDpi(100, DpiOfWindow(page));
    for (const HWND control : {wifi_.Handle(), wifiKeys_.Handle(), keysNote_.Handle()}) {
        RECT rect{};
        GetWindowRect(control, &rect);
        // GetWindowRect returns screen coordinates. Mapping the RECT's two points to the page
        // gives client coordinates, which SetWindowPos expects for a child window.
        MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&rect), 2);
        // Only x changes. In the layout rectangles this moves the Wi-Fi box from 360 to 260, where
        // the hidden drivers box began; the keys box and its note follow.
        SetWindowPos(control, nullptr, rect.left - kShift, rect.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void CbackupDlg::SetFolderLink(const std::wstring& caption, const std::wstring& target, const std::wstring& tooltip) {
    folderLink_.SetText(caption);
    folderLink_.SetTarget(target, tooltip);
    // Keeping the target and tooltip in public fields lets callers read them back without going
    // through the control.
    folderLinkTarget = target;
    folderLinkTooltip = tooltip;
}

void CbackupDlg::OnSelectAll() {
    // Any state other than BST_CHECKED, indeterminate included, is copied as unchecked.
    const WPARAM state =
        SendMessageW(selectAll_.Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
    // Only the three folder boxes follow select-all. The drivers and Wi-Fi boxes keep their own
    // state.
    for (CxSkinButton& option : options_) SendMessageW(option.Handle(), BM_SETCHECK, state, 0);
}

void CbackupDlg::OnPaint() {
    PaintDC paint(Handle());
    CMyMemDC dc(paint.Get(), Handle());
    const RECT client = dc.Client();
    // The left band is 200 wide, clamped to the client width so that it never reaches past a
    // narrower window's right edge.
    const RECT band{0, 0, std::min<LONG>(200, client.right), client.bottom};
    UniqueBrush bandBrush(CreateSolidBrush(kBandColour));
    FillRect(dc, &band, bandBrush.Get());
    const RECT rest{band.right, 0, client.right, client.bottom};
    FillRect(dc, &rest, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    UniqueBrush border(CreateSolidBrush(kBorderColour));
    // One-pixel borders are drawn on the left, bottom and right edges only; there is no top edge.
    const RECT edges[] = {{0, 0, 1, client.bottom},
                          {0, client.bottom - 1, client.right, client.bottom},
                          {client.right - 1, 0, client.right, client.bottom}};
    for (const RECT& edge : edges) FillRect(dc, &edge, border.Get());
    UniquePen outline(CreatePen(PS_SOLID, 1, kBoxOutline));
    SelectedObject pen(dc, outline.Get());
    SelectedObject brush(dc, GetStockObject(WHITE_BRUSH));
    // With the outline pen and the white stock brush selected, this draws the white box with
    // 8-unit rounded corners behind the options, from 240,90 to 880,352.
    RoundRect(dc, 240, 90, 880, 352, 8, 8);
}

LRESULT CbackupDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            // Only button clicks are handled here. Other notifications and unknown ids break out
            // to TarvikPage.
            if (HIWORD(wParam) == BN_CLICKED) {
                const HWND main = GetParent(Handle());
                switch (LOWORD(wParam)) {
                    case kSelectAllId: OnSelectAll(); return 0;
                    case kNextId:
                        // An lParam of 1 moves forward and -1 moves back. Both sends are
                        // synchronous, so the page change is handled before the download request.
                        SendMessageW(main, WM_PAGE_NAVIGATE, kTemplateId, 1);
                        SendMessageW(main, WM_START_DOWNLOAD, 0, 0);
                        return 0;
                    case kBackId: SendMessageW(main, WM_PAGE_NAVIGATE, kTemplateId, static_cast<LPARAM>(-1)); return 0;
                }
            }
            break;
        // OnPaint fills the whole client area itself, so skipping the erase avoids painting the
        // background twice.
        case WM_ERASEBKGND: return TRUE;
        case WM_PAINT: OnPaint(); return 0;
    }
    return TarvikPage::HandleMessage(message, wParam, lParam);
}
