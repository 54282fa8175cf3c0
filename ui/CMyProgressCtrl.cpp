/*
 * Draws a Win32 progress control itself with GDI+, while the common control keeps the range and
 * position. Painting computes Percent() from that range and position, then renders the track pill,
 * the filled pill or a start dot, an optional outline and the centred percentage into an
 * off-screen ARGB bitmap that is copied to the window in one draw. The colour and text setters
 * only store values and invalidate when a window exists, so they can run before creation. The
 * tooltip is handed this window's messages through PreTranslateMessage.
 */
#include "ui/CMyProgressCtrl.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>

#include "foundation/ProtectedLiteral.h"
#include "framework/Dpi.h"
#include "framework/Handles.h"
#include "texts/ui_texts.h"

namespace {

// Cap diameter in layout units; AddPill uses it unscaled, while the empty-bar dot scales it by the
// window's DPI.
constexpr float kCapDiameter = 10.0f;

// A horizontal or vertical pill: half circles at both ends joined by straight sides.
void AddPill(Gdiplus::GraphicsPath& path, Gdiplus::RectF rect, bool vertical) {
    // The cap is never thicker than the bar, so an 8-pixel-high horizontal bar gets 8-wide caps.
    const float d = std::min(kCapDiameter, vertical ? rect.Width : rect.Height);
    if (d <= 0 || rect.Width <= 0 || rect.Height <= 0) return;
    if (!vertical) {
        // Too short a length is widened to one cap, so a 3-wide fill with d = 8 still draws a full
        // 8-wide cap.
        const float w = std::max(rect.Width, d);
        // Each end is half of an ellipse d wide and as tall as the rect: 90..270 degrees is the
        // left half, and 270..450 is the right half.
        path.AddArc(rect.X, rect.Y, d, rect.Height, 90, 180);
        path.AddArc(rect.X + w - d, rect.Y, d, rect.Height, 270, 180);
    } else {
        const float h = std::max(rect.Height, d);
        path.AddArc(rect.X, rect.Y, rect.Width, d, 180, 180);
        path.AddArc(rect.X, rect.Y + h - d, rect.Width, d, 0, 180);
    }
    path.CloseFigure();
}

// Scales each channel to 70% and keeps alpha, so a channel of 200 becomes 140.
Gdiplus::Color Darkened(Gdiplus::ARGB colour) {
    const Gdiplus::Color c(colour);
    return Gdiplus::Color(c.GetA(), static_cast<BYTE>(c.GetR() * 0.7), static_cast<BYTE>(c.GetG() * 0.7),
                          static_cast<BYTE>(c.GetB() * 0.7));
}

// COLORREF stores red in its low byte; the GDI macros pull each channel out, and the result is
// fully opaque.
Gdiplus::Color FromColorRef(COLORREF colour) {
    return Gdiplus::Color(255, GetRValue(colour), GetGValue(colour), GetBValue(colour));
}

}  // namespace

bool CMyProgressCtrl::CreateProgress(HWND parent, UINT id, const RECT& rect, DWORD style) {
    if (!Create(PROGRESS_CLASSW, L"", style | WS_CHILD, 0, rect, parent, id)) return false;
    // With 0..100 the position and the percentage are the same number until a caller sets another
    // range.
    SetRange(0, 100);
    return true;
}

bool CMyProgressCtrl::Subclass(HWND control) { return Attach(control); }

void CMyProgressCtrl::SetColours(Gdiplus::ARGB bar, Gdiplus::ARGB track, Gdiplus::ARGB outline) {
    bar_ = bar;
    track_ = track;
    outline_ = outline;
    // FALSE: the whole client area is repainted from the bitmap, so no erase is needed.
    if (Handle()) InvalidateRect(Handle(), nullptr, FALSE);
}

void CMyProgressCtrl::SetShowText(bool show) {
    showText_ = show;
    if (Handle()) InvalidateRect(Handle(), nullptr, FALSE);
}

void CMyProgressCtrl::SetBackColour(COLORREF colour) {
    back_ = colour;
    if (Handle()) InvalidateRect(Handle(), nullptr, FALSE);
}

void CMyProgressCtrl::SetRange(int low, int high) { SendMessageW(Handle(), PBM_SETRANGE32, low, high); }
void CMyProgressCtrl::SetPos(int position) { SendMessageW(Handle(), PBM_SETPOS, position, 0); }
int CMyProgressCtrl::GetPos() const { return static_cast<int>(SendMessageW(Handle(), PBM_GETPOS, 0, 0)); }

int CMyProgressCtrl::Percent() const {
    PBRANGE range{};
    SendMessageW(Handle(), PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    // An empty or inverted range reads as 0% rather than dividing by zero.
    if (range.iHigh <= range.iLow) return 0;
    // 64-bit arithmetic keeps (pos - low) * 100 from overflowing; with range 0..200 and position
    // 50 this gives 50 * 100 / 200 = 25.
    const long long value = static_cast<long long>(GetPos() - range.iLow) * 100 / (range.iHigh - range.iLow);
    // A position outside the range is pinned to 0..100.
    return static_cast<int>(std::clamp<long long>(value, 0, 100));
}

void CMyProgressCtrl::SetToolTipText(const std::wstring& text) {
    if (Handle()) toolTip_.SetText(Handle(), text);
}

bool CMyProgressCtrl::PreTranslateMessage(MSG& message) {
    if (message.hwnd == Handle()) toolTip_.Relay(message);
    // Returns false so the message is still dispatched normally after the tooltip has seen it.
    return false;
}

void CMyProgressCtrl::Paint() {
    PaintDC paint(Handle());
    RECT client{};
    GetClientRect(Handle(), &client);
    const int width = client.right;
    const int height = client.bottom;
    if (width <= 0 || height <= 0) return;
    const bool vertical = (GetWindowLongPtrW(Handle(), GWL_STYLE) & PBS_VERTICAL) != 0;
    const int percent = Percent();

    // Everything is drawn off-screen first and blitted once, which, with WM_ERASEBKGND swallowed,
    // avoids flicker.
    Gdiplus::Bitmap canvas(width, height, PixelFormat32bppARGB);
    Gdiplus::Graphics graphics(&canvas);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    graphics.Clear(FromColorRef(back_));

    // The half-pixel inset puts a one-pixel outline on pixel centres so it is not cut off at the
    // edges.
    const Gdiplus::RectF whole(0.5f, 0.5f, width - 1.0f, height - 1.0f);
    Gdiplus::GraphicsPath trackPath;
    AddPill(trackPath, whole, vertical);
    Gdiplus::SolidBrush trackBrush{Gdiplus::Color(track_)};
    graphics.FillPath(&trackBrush, &trackPath);

    if (percent > 0) {
        Gdiplus::RectF filled = whole;
        if (vertical) {
            // A vertical bar grows up from the bottom: at 25% of a 100-high track, it is 25 high
            // and starts at 75.
            filled.Height = whole.Height * percent / 100.0f;
            filled.Y = whole.GetBottom() - filled.Height;
        } else {
            filled.Width = whole.Width * percent / 100.0f;
        }
        Gdiplus::GraphicsPath barPath;
        AddPill(barPath, filled, vertical);
        Gdiplus::SolidBrush barBrush{Gdiplus::Color(bar_)};
        graphics.FillPath(&barBrush, &barPath);
    } else {
        // Nothing done yet: a darker dot marks where the bar starts.
        const float d = std::min(kCapDiameter * DpiOfWindow(Handle()) / kLayoutDpi, vertical ? whole.Width : whole.Height);
        Gdiplus::SolidBrush capBrush(Darkened(track_));
        if (vertical) {
            graphics.FillEllipse(&capBrush, whole.X, whole.GetBottom() - d, whole.Width, d);
        } else {
            graphics.FillEllipse(&capBrush, whole.X, whole.Y, d, whole.Height);
        }
    }
    // A fully transparent outline colour turns the outline off.
    if (Gdiplus::Color(outline_).GetA() != 0) {
        Gdiplus::Pen outlinePen{Gdiplus::Color(outline_)};
        graphics.DrawPath(&outlinePen, &trackPath);
    }

    const HWND parent = GetParent(Handle());
    // Text is drawn only when enabled and when the parent answers WM_GETFONT with a font.
    if (showText_ && parent && SendMessageW(parent, WM_GETFONT, 0, 0)) {
        wchar_t text[32];
        swprintf(text, 32, RevealLiteralW(lit::UiPercentFormat), percent);
        // 12 pixels at 96 DPI, in this window's pixels.
        const float pixels = 12.0f * DpiOfWindow(Handle()) / kLayoutDpi;
        Gdiplus::FontFamily family(RevealLiteralW(lit::UiFontFace));
        const Gdiplus::FontFamily* chosen =
            family.GetLastStatus() == Gdiplus::Ok ? &family : Gdiplus::FontFamily::GenericSansSerif();
        Gdiplus::Font font(chosen, pixels, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
        Gdiplus::StringFormat format;
        format.SetAlignment(Gdiplus::StringAlignmentCenter);
        format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
        Gdiplus::SolidBrush textBrush(FromColorRef(GetSysColor(COLOR_BTNTEXT)));
        graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
        graphics.DrawString(text, -1, &font, Gdiplus::RectF(0, 0, static_cast<float>(width), static_cast<float>(height)),
                            &format, &textBrush);
    }

    // The finished bitmap is drawn onto the paint DC in a single call.
    Gdiplus::Graphics screen(paint.Get());
    screen.DrawImage(&canvas, 0, 0, width, height);
}

LRESULT CMyProgressCtrl::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            // Claims the erase so the default handler does not paint over the area between erase
            // and paint.
            return TRUE;
        case WM_PAINT:
            Paint();
            return 0;
    }
    return Default(message, wParam, lParam);
}
