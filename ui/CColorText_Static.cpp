#include "ui/CColorText_Static.h"

#include "framework/Dpi.h"
#include "ui/SkinPainting.h"

bool CColorText_Static::CreateText(HWND parent, UINT id, const RECT& rect, const std::wstring& text, DWORD style) {
    if (!Create(L"STATIC", text.c_str(), style | WS_CHILD, 0, rect, parent, id)) return false;
    return Subclass(nullptr);
}

bool CColorText_Static::Subclass(HWND control) {
    if (control && !Attach(control)) return false;
    if (!Handle()) return false;
    // SS_NOTIFY: the static takes the mouse and reports clicks.
    SetWindowLongPtrW(Handle(), GWL_STYLE, GetWindowLongPtrW(Handle(), GWL_STYLE) | SS_NOTIFY);
    return reflector_.Start(Handle(), this);
}

void CColorText_Static::Repaint() {
    if (!Handle()) return;
    if (background_) {
        InvalidateRect(Handle(), nullptr, TRUE);
        return;
    }
    // Without a background the old text stays unless the parent paints under it again.
    const HWND parent = GetParent(Handle());
    RECT rect = RectInParent(Handle());
    RedrawWindow(parent, &rect, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void CColorText_Static::SetTextColor(COLORREF colour) {
    textColour_ = colour;
    Repaint();
}

void CColorText_Static::SetBackground(COLORREF colour) {
    backColour_ = colour;
    background_ = true;
    brush_.Reset();
    Repaint();
}

void CColorText_Static::SetTransparent() {
    background_ = false;
    Repaint();
}

void CColorText_Static::ApplyFont() {
    if (!fontSet_ || !Handle()) return;
    UniqueFont font = CreateFontForWindow(Handle(), fontAt96_);
    if (!font) return;
    font_ = std::move(font);
    SendMessageW(Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font_.Get()), FALSE);
    Repaint();
}

void CColorText_Static::SetFontIndirect(const LOGFONTW& description) {
    fontAt96_ = description;
    fontSet_ = true;
    ApplyFont();
}

void CColorText_Static::SetFontByPoints(int points, const wchar_t* face, bool bold) {
    SetFontIndirect(FontDescription(PointsToHeight(points), face, bold));
}

void CColorText_Static::SetFontByHeight(int height, const wchar_t* face, bool bold) {
    SetFontIndirect(FontDescription(height, face, bold));
}

void CColorText_Static::SetFontFrom(HFONT font) {
    LOGFONTW description{};
    if (!font || !GetObjectW(font, sizeof(description), &description)) return;
    // That font is already made for the window's DPI.
    description.lfHeight = ScaleFromDpi(description.lfHeight, DpiOfWindow(Handle()));
    description.lfWidth = ScaleFromDpi(description.lfWidth, DpiOfWindow(Handle()));
    SetFontIndirect(description);
}

void CColorText_Static::SetText(const std::wstring& text) {
    if (Handle()) SetWindowTextW(Handle(), text.c_str());
}

bool CColorText_Static::OnReflected(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
    if (message != WM_CTLCOLORSTATIC) return false;
    const HDC dc = reinterpret_cast<HDC>(wParam);
    ::SetTextColor(dc, CurrentTextColor());
    if (font_) SelectObject(dc, font_.Get());
    if (!background_) {
        SetBkMode(dc, TRANSPARENT);
        result = reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
        return true;
    }
    const COLORREF back = IsWindowEnabled(Handle()) ? backColour_ : kDisabledBackground;
    SetBkColor(dc, back);
    brush_.Reset(CreateSolidBrush(back));
    result = reinterpret_cast<LRESULT>(brush_.Get());
    return true;
}

LRESULT CColorText_Static::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETTEXT:
            if (!background_) {
                const LRESULT result = Default(message, wParam, lParam);
                Repaint();
                return result;
            }
            break;
        case WM_DPICHANGED_AFTERPARENT: ApplyFont(); break;
        case WM_DESTROY:
            reflector_.Stop();
            break;
    }
    return Default(message, wParam, lParam);
}
