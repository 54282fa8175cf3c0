#include "ui/SkinPainting.h"

#include <shlwapi.h>

#include "foundation/ResourceArchive.h"

std::unique_ptr<Gdiplus::Image> KeepIfDecoded(std::unique_ptr<Gdiplus::Image> image) {
    if (!image || image->GetLastStatus() != Gdiplus::Ok || image->GetWidth() == 0) return nullptr;
    return image;
}

std::unique_ptr<Gdiplus::Image> LoadSkinImage(const std::wstring& name) {
    if (name.empty()) return nullptr;
    return KeepIfDecoded(LoadArchiveImage(name));
}

void DrawImageStretched(HDC dc, Gdiplus::Image* image, const RECT& rect) {
    if (!image) return;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return;
    Gdiplus::Graphics graphics(dc);
    if (static_cast<int>(image->GetWidth()) == width && static_cast<int>(image->GetHeight()) == height) {
        graphics.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
        graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    } else {
        graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
        graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHighQuality);
    }
    graphics.DrawImage(image, Gdiplus::Rect(rect.left, rect.top, width, height));
}

UniqueFont CreateFontByHeight(int height, const wchar_t* face, bool bold, bool italic) {
    LOGFONTW description{};
    description.lfHeight = height;
    description.lfWeight = bold ? FW_BOLD : FW_DONTCARE;
    description.lfItalic = italic ? TRUE : FALSE;
    description.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(description.lfFaceName, face ? face : L"", LF_FACESIZE);
    return UniqueFont(CreateFontIndirectW(&description));
}

UniqueFont CreateFontByPoints(int points, const wchar_t* face, bool bold, bool italic) {
    WindowDC screen(nullptr);
    const int height = -MulDiv(points, GetDeviceCaps(screen.Get(), LOGPIXELSY), 72);
    return CreateFontByHeight(height, face, bold, italic);
}

RECT RectInParent(HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

UniqueBitmap SnapshotParentUnder(HWND control) {
    const HWND parent = GetParent(control);
    const RECT rect = RectInParent(control);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (!parent || width <= 0 || height <= 0) return {};
    WindowDC parentDc(parent);
    UniqueBitmap bitmap(CreateCompatibleBitmap(parentDc.Get(), width, height));
    UniqueMemoryDC memory(CreateCompatibleDC(parentDc.Get()));
    if (!bitmap || !memory) return {};
    SelectedObject selected(memory.Get(), bitmap.Get());
    BitBlt(memory.Get(), 0, 0, width, height, parentDc.Get(), rect.left, rect.top, SRCCOPY);
    return bitmap;
}

void DrawBitmap(HDC dc, HBITMAP bitmap, int width, int height) {
    if (!bitmap) return;
    UniqueMemoryDC memory(CreateCompatibleDC(dc));
    SelectedObject selected(memory.Get(), bitmap);
    BitBlt(dc, 0, 0, width, height, memory.Get(), 0, 0, SRCCOPY);
}

std::unique_ptr<Gdiplus::Image> DecodeImageBytes(const void* bytes, std::size_t length) {
    if (!bytes || length == 0 || length > 0x7FFFFFFF) return nullptr;
    IStream* stream = SHCreateMemStream(static_cast<const BYTE*>(bytes), static_cast<UINT>(length));
    if (!stream) return nullptr;
    // The image keeps its own reference to the stream for as long as it lives.
    std::unique_ptr<Gdiplus::Image> image(Gdiplus::Image::FromStream(stream));
    stream->Release();
    return KeepIfDecoded(std::move(image));
}

void DrawKeyboardFocus(HDC dc, const RECT& rect, UINT itemState) {
    if (!(itemState & ODS_FOCUS) || (itemState & ODS_NOFOCUSRECT)) return;
    RECT frame = rect;
    InflateRect(&frame, -3, -3);
    if (frame.right <= frame.left || frame.bottom <= frame.top) return;
    // Drawn in the inverse of what lies under it, so it shows on light and dark faces alike.
    const COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0));
    const COLORREF oldBack = SetBkColor(dc, RGB(255, 255, 255));
    DrawFocusRect(dc, &frame);
    SetBkColor(dc, oldBack);
    SetTextColor(dc, oldText);
}
