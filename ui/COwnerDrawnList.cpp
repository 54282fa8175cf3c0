/*
 * Provides the window class shared by the owner-drawn lists and two small GDI helpers that their
 * row painters use to draw text and one-pixel separator lines.
 */
#include "ui/COwnerDrawnList.h"

#include "framework/Handles.h"

const wchar_t* OwnerDrawnListClass() {
    const wchar_t* name = RevealLiteralW(lit::ListWindowClass);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = name;
    RegisterClassExW(&windowClass);  // the second and later calls fail harmlessly: the class exists
    return name;
}

void DrawListText(HDC dc, const std::wstring& text, RECT rect, HFONT font, COLORREF colour, UINT format) {
    // Empty text or a zero-width rectangle draws nothing.
    if (text.empty() || rect.right <= rect.left) return;
    SelectedObject selected(dc, font);
    SetTextColor(dc, colour);
    // DT_NOPREFIX shows an '&' in the text literally instead of underlining the next character.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format | DT_NOPREFIX);
}

void DrawListLine(HDC dc, int left, int right, int y, COLORREF colour, bool dotted) {
    if (dotted) {
        // Dotted sets every second pixel from left up to but not including right: left 0, right 5
        // gives pixels 0, 2 and 4.
        for (int x = left; x < right; x += 2) SetPixel(dc, x, y, colour);
        return;
    }
    UniqueBrush brush(CreateSolidBrush(colour));
    // A rectangle one pixel high, with right exclusive, so the solid line covers exactly the
    // columns that the dotted form could reach.
    const RECT line{left, y, right, y + 1};
    FillRect(dc, &line, brush.Get());
}
