#include "ui/CColorButton.h"

#include <vector>

#include "framework/Dpi.h"
#include "ui/SkinPainting.h"

CColorButton::CColorButton()
    : normalText_(0xFFFFFF),
      normalBack_(GetSysColor(COLOR_BTNFACE)),
      hotText_(0x000000),
      hotBack_(GetSysColor(COLOR_BTNFACE)),
      disabledText_(GetSysColor(COLOR_GRAYTEXT)),
      disabledBack_(GetSysColor(COLOR_BTNFACE)) {
    // Brushes are made when the colours are set; GDI+ may not be running yet.
}

std::unique_ptr<Gdiplus::SolidBrush> CColorButton::BrushOf(COLORREF colour) {
    return std::make_unique<Gdiplus::SolidBrush>(
        Gdiplus::Color(255, GetRValue(colour), GetGValue(colour), GetBValue(colour)));
}

bool CColorButton::CreateButton(HWND parent, UINT id, const RECT& rect, const std::wstring& caption, DWORD style) {
    if (!Create(L"BUTTON", caption.c_str(), style | WS_CHILD | BS_PUSHBUTTON, 0, rect, parent, id)) return false;
    return Subclass(nullptr);
}

bool CColorButton::Subclass(HWND button) {
    if (button && !Attach(button)) return false;
    if (!Handle()) return false;
    const LONG_PTR style = GetWindowLongPtrW(Handle(), GWL_STYLE);
    SetWindowLongPtrW(Handle(), GWL_STYLE, (style & ~static_cast<LONG_PTR>(BS_TYPEMASK)) | BS_OWNERDRAW);
    return reflector_.Start(Handle(), this);
}

void CColorButton::SetColours(COLORREF normalText, COLORREF normalBack, COLORREF hotText, COLORREF hotBack) {
    normalText_ = normalText;
    normalBack_ = normalBack;
    hotText_ = hotText;
    hotBack_ = hotBack;
    normalBrush_ = BrushOf(normalBack_);
    hotBrush_ = BrushOf(hotBack_);
    if (Handle()) InvalidateRect(Handle(), nullptr, FALSE);
}

void CColorButton::SetDisabledColours(COLORREF text, COLORREF back) {
    disabledText_ = text;
    disabledBack_ = back;
    disabledBrush_ = BrushOf(disabledBack_);
    if (Handle()) InvalidateRect(Handle(), nullptr, FALSE);
}

void CColorButton::SetBorderColour(COLORREF colour) {
    borderColour_ = colour;
    hasBorder_ = true;
    borderBrush_ = BrushOf(borderColour_);
    if (Handle()) InvalidateRect(Handle(), nullptr, FALSE);
}

void CColorButton::SetFontByHeight(int height, const wchar_t* faceName, bool bold, bool italic) {
    fontAt96_ = FontDescription(height, faceName, bold, italic);
    fontSet_ = true;
    MakeFont();
}

void CColorButton::SetFontByPoints(int pointSize, const wchar_t* faceName, bool bold, bool italic) {
    SetFontByHeight(PointsToHeight(pointSize), faceName, bold, italic);
}

void CColorButton::MakeFont() {
    if (!fontSet_) return;
    // The text is drawn in the button's own pixels: the font is made for its DPI.
    UniqueFont font = CreateFontForWindow(Handle(), fontAt96_);
    if (font) font_ = std::move(font);
    if (Handle()) InvalidateRect(Handle(), nullptr, FALSE);
}

void CColorButton::Draw(const DRAWITEMSTRUCT& item) {
    const HDC dc = item.hDC;
    RECT rect = item.rcItem;
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    const bool hot = hovering_ && hoverEnabled_;
    {
        Gdiplus::Graphics graphics(dc);
        auto fill = [&graphics](Gdiplus::SolidBrush* brush, COLORREF colour, const RECT& r) {
            std::unique_ptr<Gdiplus::SolidBrush> made;
            if (!brush) brush = (made = BrushOf(colour)).get();
            graphics.FillRectangle(brush, static_cast<INT>(r.left), static_cast<INT>(r.top),
                                   static_cast<INT>(r.right - r.left), static_cast<INT>(r.bottom - r.top));
        };
        if (hasBorder_ && borderBrush_) {
            fill(borderBrush_.get(), borderColour_, rect);
            InflateRect(&rect, -1, -1);
        }
        if (pressed || !disabled) {
            if (hot) {
                fill(hotBrush_.get(), hotBack_, rect);
            } else {
                fill(normalBrush_.get(), normalBack_, rect);
            }
        } else {
            fill(disabledBrush_.get(), disabledBack_, rect);
        }
    }

    DrawKeyboardFocus(dc, item.rcItem, item.itemState);
    const int length = GetWindowTextLengthW(Handle());
    if (length == 0) return;
    std::vector<wchar_t> text(length + 1);
    GetWindowTextW(Handle(), text.data(), length + 1);

    HGDIOBJ previousFont = font_ ? SelectObject(dc, font_.Get()) : nullptr;
    const COLORREF colour = disabled ? disabledText_ : hot ? hotText_ : normalText_;
    const COLORREF previousColour = SetTextColor(dc, colour);
    const int previousMode = SetBkMode(dc, TRANSPARENT);
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.data(), length, &extent);
    RECT textRect{};
    textRect.left = rect.left + ((rect.right - rect.left) - extent.cx) / 2;
    textRect.top = rect.top + ((rect.bottom - rect.top) - extent.cy) / 2;
    textRect.right = textRect.left + extent.cx;
    textRect.bottom = textRect.top + extent.cy;
    IntersectRect(&textRect, &textRect, &rect);
    DrawTextW(dc, text.data(), length, &textRect, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SetBkMode(dc, previousMode);
    SetTextColor(dc, previousColour);
    if (previousFont) SelectObject(dc, previousFont);
}

bool CColorButton::OnReflected(UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
    if (message != WM_DRAWITEM) return false;
    Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    result = TRUE;
    return true;
}

LRESULT CColorButton::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_MOUSEMOVE:
            if (hoverEnabled_ && !leaveRequested_) {
                TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, Handle(), 0};
                if (TrackMouseEvent(&track)) {
                    leaveRequested_ = 1;
                    hovering_ = 1;
                    InvalidateRect(Handle(), nullptr, FALSE);
                }
            }
            break;
        case WM_MOUSELEAVE:
            leaveRequested_ = 0;
            hovering_ = 0;
            InvalidateRect(Handle(), nullptr, FALSE);
            break;
        case WM_DPICHANGED_AFTERPARENT: MakeFont(); break;
        case WM_DESTROY:
            reflector_.Stop();
            break;
    }
    return Default(message, wParam, lParam);
}
