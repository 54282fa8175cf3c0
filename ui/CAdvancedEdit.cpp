/*
 * An edit control whose colours are answered in the reflected colour messages. Its font is kept as
 * a description at 96 DPI and rebuilt for the window's DPI whenever it is set and after each DPI
 * change.
 */
#include "ui/CAdvancedEdit.h"

#include "framework/Dpi.h"

#include "ui/SkinPainting.h"

bool CAdvancedEdit::CreateEdit(HWND parent, UINT id, const RECT& rect, DWORD style) {
    if (!Create(L"EDIT", L"", style | WS_CHILD, 0, rect, parent, id)) return false;
    // Both ways of getting a window start the reflector only once the handle exists.
    return reflector_.Start(Handle(), this);
}

bool CAdvancedEdit::Subclass(HWND control) {
    if (!Attach(control)) return false;
    return reflector_.Start(Handle(), this);
}

void CAdvancedEdit::SetBackColour(COLORREF colour) {
    back_ = colour;
    // A colour set before the window exists is only stored and is used at the first colour
    // message.
    if (Handle()) InvalidateRect(Handle(), nullptr, TRUE);
}

void CAdvancedEdit::SetTextColour(COLORREF colour) {
    text_ = colour;
    if (Handle()) InvalidateRect(Handle(), nullptr, TRUE);
}

void CAdvancedEdit::SetTextBackColour(COLORREF colour) {
    textBack_ = colour;
    if (Handle()) InvalidateRect(Handle(), nullptr, TRUE);
}

void CAdvancedEdit::ApplyFont() {
    // A font set before the window exists is only stored; it takes effect on a later ApplyFont
    // call, such as after a DPI change.
    if (!fontSet_ || !Handle()) return;
    UniqueFont font = CreateFontForWindow(Handle(), fontAt96_);
    // If the new font cannot be made, the edit keeps its current font.
    if (!font) return;
    // `font_` holds the font because the edit uses it by handle after WM_SETFONT.
    font_ = std::move(font);
    SendMessageW(Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font_.Get()), TRUE);
}

void CAdvancedEdit::SetFontIndirect(const LOGFONTW& description) {
    fontAt96_ = description;
    fontSet_ = true;
    ApplyFont();
}

void CAdvancedEdit::SetFontByHeight(int height, const wchar_t* face, bool bold) {
    SetFontIndirect(FontDescription(height, face, bold));
}

bool CAdvancedEdit::OnReflected(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
    // Read-only and disabled edits ask with WM_CTLCOLORSTATIC.
    if (message != WM_CTLCOLOREDIT && message != WM_CTLCOLORSTATIC) return false;
    const HDC dc = reinterpret_cast<HDC>(wParam);
    SetTextColor(dc, text_);
    if (textBack_ == kTransparentText) {
        SetBkMode(dc, TRANSPARENT);
    } else {
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, textBack_);
    }
    // A new brush is made for each message and held in `brush_`, because the returned handle must
    // stay valid after this returns.
    brush_.Reset(CreateSolidBrush(back_));
    result = reinterpret_cast<LRESULT>(brush_.Get());
    return true;
}

LRESULT CAdvancedEdit::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // The reflector is stopped on WM_DESTROY before the default handling runs.
    if (message == WM_DESTROY) reflector_.Stop();
    if (message == WM_DPICHANGED_AFTERPARENT) ApplyFont();
    return Default(message, wParam, lParam);
}
