#include "ui/CTipsDlg.h"

#include "foundation/ProtectedLiteral.h"
#include "framework/Dpi.h"
#include "texts/ui_texts.h"

namespace {

constexpr RECT kLinkRect{453, 388, 533, 408};
constexpr COLORREF kLinkText = 0xFFFFFF;
constexpr COLORREF kLinkHover = 0xF0F0F0;
constexpr COLORREF kLinkBack = 0x85745F;
constexpr int kLinkFontHeight = 14;

}  // namespace

bool CTipsDlg::OnInitDialog() {
    SetWindowTextW(Handle(), RevealLiteralW(lit::UiNoticeCaption));
    RECT area{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    const int width = ScaleToDpi(kWidth, LayoutDpi());
    const int height = ScaleToDpi(kHeight, LayoutDpi());
    SetWindowPos(Handle(), nullptr, area.left + ((area.right - area.left) - width) / 2,
                 area.top + ((area.bottom - area.top) - height) / 2, width, height, SWP_NOZORDER);

    picture_.CreatePicture(Handle(), 0, RECT{0, 0, kWidth, kHeight}, WS_VISIBLE | WS_CLIPSIBLINGS);
    picture_.SetImageName(RevealLiteralW(lit::UiNoticePicture));

    const std::wstring linkText = RevealLiteralW(lit::UiNoticeLink);
    link_.CreateLink(Handle(), kLinkId, kLinkRect, linkText, WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE);
    SetWindowPos(link_.Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    link_.SetFontByHeight(kLinkFontHeight, RevealLiteralW(lit::UiFontFace));
    link_.SetTextColor(kLinkText);
    link_.SetHoverColor(kLinkHover);
    link_.SetBackground(kLinkBack);
    link_.SetCountdownTick(countdownTickMs_);
    link_.StartCountdown(linkText, countdownSeconds_, false, true, false);
    SetForegroundWindow(Handle());
    return true;
}

LRESULT CTipsDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_LINK_CLICKED:
            if (wParam == kLinkId) EndDialog(IDOK);
            return 0;
    }
    return Dialog::HandleMessage(message, wParam, lParam);
}
