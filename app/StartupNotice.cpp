/*
 * Builds the start-up notice at run time: OnInitDialog sizes and centres the dialog, adds its text
 * and close button and starts a timer, and HandleMessage ends the dialog at that timer's tick or
 * the button's click while swallowing IDCANCEL.
 */
#include "app/StartupNotice.h"

#include "foundation/ProtectedLiteral.h"
#include "texts/app_texts.h"

namespace {

constexpr UINT_PTR kCloseTimer = 1;
constexpr UINT kCloseAfterMs = 10000;
constexpr int kWidth = 580;
constexpr int kHeight = 435;

}  // namespace

bool StartupNotice::OnInitDialog() {
    SetWindowTextW(Handle(), RevealLiteralW(lit::AppNoticeCaption));
    RECT frame = {0, 0, kWidth, kHeight};
    AdjustWindowRectEx(&frame, GetWindowLongW(Handle(), GWL_STYLE), FALSE, GetWindowLongW(Handle(), GWL_EXSTYLE));
    // AdjustWindowRectEx has grown the 580 by 435 client area by the frame, so centring uses the
    // outer size; for example an outer width of 600 on a 1920-pixel screen gives left 660.
    const int left = (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2;
    SetWindowPos(Handle(), nullptr, left, top, frame.right - frame.left, frame.bottom - frame.top, SWP_NOZORDER);

    // The dialog's own font goes to both created controls; without WM_SETFONT they would draw in
    // the system font.
    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(Handle(), WM_GETFONT, 0, 0));
    const HWND text = CreateWindowExW(0, L"STATIC", RevealLiteralW(lit::AppNoticeText), WS_CHILD | WS_VISIBLE | SS_LEFT,
                                      40, 60, kWidth - 80, 200, Handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    const HWND link = CreateWindowExW(0, L"BUTTON", RevealLiteralW(lit::AppNoticeButton),
                                      WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 453, 388, 80, 20, Handle(),
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCloseLinkId)),
                                      GetModuleHandleW(nullptr), nullptr);
    SendMessageW(link, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // In effect a single shot: the handler kills this timer at its first tick before ending the
    // dialog.
    SetTimer(Handle(), kCloseTimer, kCloseAfterMs, nullptr);
    return true;
}

LRESULT StartupNotice::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            if (wParam == kCloseTimer) {
                KillTimer(Handle(), kCloseTimer);
                EndDialog(IDOK);
                return 0;
            }
            break;
        case WM_COMMAND:
            if (LOWORD(wParam) == kCloseLinkId && HIWORD(wParam) == BN_CLICKED) {
                EndDialog(IDOK);
                return 0;
            }
            if (LOWORD(wParam) == IDCANCEL) return 0;  // no closing by Escape or the system menu
            break;
    }
    return Dialog::HandleMessage(message, wParam, lParam);
}
