/*
 * Paints a colour-text static transparently over a bitmap snapshot of the parent taken on the
 * first erase and reused afterwards, and switches the text to the hover colour while the mouse is
 * inside. A mouse move starts hovering and a 100 ms timer, and each tick compares the cursor with
 * the window rect in screen coordinates to end the hover.
 */
#include "ui/CMyStaticEx.h"

#include "ui/SkinPainting.h"

CMyStaticEx::CMyStaticEx() { SetTextColor(0xEE0000); }

COLORREF CMyStaticEx::CurrentTextColor() const {
    return hovering_ ? hoverColour_ : CColorText_Static::CurrentTextColor();
}

void CMyStaticEx::EraseWithSnapshot(HDC dc) {
    // The snapshot is taken once, so later changes to the parent beneath it are not picked up.
    if (!background_) background_ = SnapshotParentUnder(Handle());
    RECT client{};
    GetClientRect(Handle(), &client);
    DrawBitmap(dc, background_.Get(), client.right, client.bottom);
}

bool CMyStaticEx::OnReflected(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (message != WM_CTLCOLORSTATIC) return CColorText_Static::OnReflected(message, wParam, lParam, result);
    // The base sets text colour and font first; then the background mode and a null brush let the
    // text show over the erased snapshot.
    CColorText_Static::OnReflected(message, wParam, lParam, result);  // colour and font
    SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
    result = reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    return true;
}

LRESULT CMyStaticEx::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            EraseWithSnapshot(reinterpret_cast<HDC>(wParam));
            return TRUE;
        case WM_MOUSEMOVE:
            if (!hovering_) {
                hovering_ = true;
                // One timer tick every 100 ms, because leaving is detected by polling rather than
                // by a leave message.
                SetTimer(Handle(), kHoverTimer, 100, nullptr);
                Repaint();
            }
            break;
        case WM_TIMER:
            if (wParam == kHoverTimer) {
                POINT cursor{};
                GetCursorPos(&cursor);
                RECT rect{};
                GetWindowRect(Handle(), &rect);
                if (!PtInRect(&rect, cursor)) {
                    KillTimer(Handle(), kHoverTimer);
                    hovering_ = false;
                    Repaint();
                }
                // The hover timer is handled here; other timers go on to the base class.
                return 0;
            }
            break;
        case WM_DESTROY:
            // Stops the poll so no tick arrives for a destroyed window.
            KillTimer(Handle(), kHoverTimer);
            break;
    }
    return CColorText_Static::HandleMessage(message, wParam, lParam);
}
