#include "app/pages/CManualDlg.h"

#include "foundation/ProtectedLiteral.h"
#include "ui/CMyMemDC.h"
#include "texts/shell_texts.h"

namespace {

constexpr COLORREF kBackColour = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kHeadingColour = RGB(0x21, 0x21, 0x21);
constexpr COLORREF kTitleColour = RGB(0x1E, 0x6F, 0xC8);
constexpr COLORREF kTextColour = RGB(0x33, 0x33, 0x33);
constexpr COLORREF kRuleColour = RGB(0xD9, 0xDE, 0xE3);
constexpr COLORREF kBorderColour = RGB(40, 47, 53);

// One column per flow, side by side below the heading.
struct Section {
    int titleId;
    int stepsId;
    const char* title;
    const char* steps;
    int left;
};
constexpr int kColumnWidth = 270;
constexpr Section kSections[] = {
    {CManualDlg::kReinstallTitleId, CManualDlg::kReinstallStepsId, lit::ShellManualReinstallTitle,
     lit::ShellManualReinstallSteps, 30},
    {CManualDlg::kUsbTitleId, CManualDlg::kUsbStepsId, lit::ShellManualUsbTitle, lit::ShellManualUsbSteps, 325},
    {CManualDlg::kGhostTitleId, CManualDlg::kGhostStepsId, lit::ShellManualGhostTitle, lit::ShellManualGhostSteps, 620},
};
constexpr RECT kHeadingRect = {30, 18, 890, 50};
constexpr int kTitleTop = 66;
constexpr int kStepsTop = 98;
constexpr int kStepsBottom = 380;
constexpr RECT kHotkeysRect = {30, 400, 890, 430};

}  // namespace

bool CManualDlg::OnInitDialog() {
    const HWND page = Handle();
    const std::wstring face = RevealLiteralW(lit::ShellManualFontFace);
    const auto text = [&](CColorText_Static& control, int id, const RECT& rect, const char* literal, int height,
                          COLORREF colour, DWORD style) {
        control.CreateText(page, id, rect, RevealLiteralW(literal), WS_VISIBLE | SS_NOPREFIX | style);
        control.SetFontByHeight(height, face.c_str());
        control.SetTextColor(colour);
        control.SetBackground(kBackColour);
    };
    text(heading_, kHeadingId, kHeadingRect, lit::ShellManualHeading, -20, kHeadingColour, SS_LEFTNOWORDWRAP);
    for (std::size_t i = 0; i < std::size(kSections); ++i) {
        const Section& section = kSections[i];
        text(titles_[i], section.titleId, RECT{section.left, kTitleTop, section.left + kColumnWidth, kTitleTop + 24},
             section.title, -16, kTitleColour, SS_LEFTNOWORDWRAP);
        text(steps_[i], section.stepsId, RECT{section.left, kStepsTop, section.left + kColumnWidth, kStepsBottom},
             section.steps, -13, kTextColour, SS_LEFT);
    }
    text(hotkeys_, kHotkeysId, kHotkeysRect, lit::ShellManualHotkeys, -13, kTitleColour, SS_LEFTNOWORDWRAP);
    return true;
}

void CManualDlg::Paint() {
    PAINTSTRUCT paint;
    const HDC target = BeginPaint(Handle(), &paint);
    {
        CMyMemDC dc(target, Handle());
        const RECT client = dc.Client();
        UniqueBrush back(CreateSolidBrush(kBackColour));
        FillRect(dc, &client, back.Get());
        // A rule under the heading and between the columns.
        UniqueBrush rule(CreateSolidBrush(kRuleColour));
        const RECT rules[] = {{30, 56, 890, 57}, {310, kTitleTop, 311, kStepsBottom}, {605, kTitleTop, 606, kStepsBottom},
                              {30, 390, 890, 391}};
        for (const RECT& line : rules) FillRect(dc, &line, rule.Get());
        UniqueBrush border(CreateSolidBrush(kBorderColour));
        const RECT edges[] = {{0, 0, 1, client.bottom},
                              {0, client.bottom - 1, client.right, client.bottom},
                              {client.right - 1, 0, client.right, client.bottom}};
        for (const RECT& edge : edges) FillRect(dc, &edge, border.Get());
    }
    EndPaint(Handle(), &paint);
}

LRESULT CManualDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND: return TRUE;
        case WM_PAINT: Paint(); return 0;
    }
    return TarvikPage::HandleMessage(message, wParam, lParam);
}
