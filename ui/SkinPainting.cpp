/*
 * Loads skin images and keeps only those that decoded, then draws them stretched or pixel for
 * pixel with any world transform taken off and the target rectangle mapped through it by hand.
 * Fonts are made either at 96 layout DPI or scaled to the DPI of a window. DpiPaintScale puts a
 * DPI/96 world transform on a DC and puts the old one back when it ends, so DrawImageStretched
 * called inside it sees that transform and maps through it. The snapshot helpers copy the parent's
 * pixels under a control into a bitmap and blit such a bitmap back.
 */
#include "ui/SkinPainting.h"

#include <shlwapi.h>

#include "foundation/ResourceArchive.h"
#include "framework/Dpi.h"

std::unique_ptr<Gdiplus::Image> KeepIfDecoded(std::unique_ptr<Gdiplus::Image> image) {
    // GDI+ reports a failed decode through GetLastStatus rather than a null object, and a zero
    // width is refused the same way.
    if (!image || image->GetLastStatus() != Gdiplus::Ok || image->GetWidth() == 0) return nullptr;
    return image;
}

std::unique_ptr<Gdiplus::Image> LoadSkinImage(const std::wstring& name) {
    if (name.empty()) return nullptr;
    return KeepIfDecoded(LoadArchiveImage(name));
}

namespace {

// GDI+ on a device context does not follow its world transform the same way on every system: the
// image is placed in page coordinates by us, with the world transform off while GDI+ draws.
class WorldTransformOff {
public:
    explicit WorldTransformOff(HDC dc) : dc_(dc) {
        // Outside GM_ADVANCED, or when the transform cannot be read, nothing is changed and Map
        // returns rectangles as given.
        if (GetGraphicsMode(dc_) != GM_ADVANCED || !GetWorldTransform(dc_, &transform_)) return;
        // An identity transform also leaves active_ false, so there is nothing to restore.
        if (transform_.eM11 == 1.0f && transform_.eM22 == 1.0f && transform_.eM12 == 0.0f && transform_.eM21 == 0.0f &&
            transform_.eDx == 0.0f && transform_.eDy == 0.0f)
            return;
        active_ = ModifyWorldTransform(dc_, nullptr, MWT_IDENTITY) != FALSE;
    }
    ~WorldTransformOff() {
        if (active_) SetWorldTransform(dc_, &transform_);
    }
    RECT Map(const RECT& rect) const {
        if (!active_) return rect;
        // Only scale and offset are applied, rounded to the nearest pixel: with eM11 1.5 and eDx
        // 0, a left of 10 gives 10 * 1.5 + 0.5 = 15.5, truncated to 15.
        const auto x = [&](LONG value) { return static_cast<LONG>(value * transform_.eM11 + transform_.eDx + 0.5f); };
        const auto y = [&](LONG value) { return static_cast<LONG>(value * transform_.eM22 + transform_.eDy + 0.5f); };
        return RECT{x(rect.left), y(rect.top), x(rect.right), y(rect.bottom)};
    }

private:
    HDC dc_;
    XFORM transform_{};
    bool active_ = false;
};

}  // namespace

void DrawImageStretched(HDC dc, Gdiplus::Image* image, const RECT& logical) {
    if (!image) return;
    const WorldTransformOff plain(dc);
    // The rectangle is mapped before `plain` is used, so the size checks below compare device
    // pixels against the image's own pixels.
    const RECT rect = plain.Map(logical);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return;
    Gdiplus::Graphics graphics(dc);
    // Nearest neighbour with a half-pixel offset puts each source pixel on exactly one device
    // pixel, with no blur.
    if (static_cast<int>(image->GetWidth()) == width && static_cast<int>(image->GetHeight()) == height) {
        graphics.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
        graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
        graphics.DrawImage(image, Gdiplus::Rect(rect.left, rect.top, width, height));
        return;
    }
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHighQuality);
    // Scaling samples beyond the picture's edge: mirrored edge pixels instead of transparent ones keep
    // a faint line from showing around every scaled picture.
    Gdiplus::ImageAttributes edges;
    edges.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
    graphics.DrawImage(image, Gdiplus::Rect(rect.left, rect.top, width, height), 0, 0,
                       static_cast<INT>(image->GetWidth()), static_cast<INT>(image->GetHeight()), Gdiplus::UnitPixel,
                       &edges);
}

LOGFONTW FontDescription(int height, const wchar_t* face, bool bold, bool italic) {
    LOGFONTW description{};
    description.lfHeight = height;
    // FW_DONTCARE rather than FW_NORMAL leaves the weight to the font mapper when not bold.
    description.lfWeight = bold ? FW_BOLD : FW_DONTCARE;
    description.lfItalic = italic ? TRUE : FALSE;
    description.lfCharSet = DEFAULT_CHARSET;
    // The face is cut to LF_FACESIZE - 1 characters plus the terminator; a null face gives an
    // empty name and lets GDI choose.
    lstrcpynW(description.lfFaceName, face ? face : L"", LF_FACESIZE);
    return description;
}

// At 96 layout DPI, 9 points give -MulDiv(9, 96, 72) = -12; the negative value asks for character
// height, not cell height.
int PointsToHeight(int points) { return -MulDiv(points, kLayoutDpi, 72); }

UniqueFont CreateFontByHeight(int height, const wchar_t* face, bool bold, bool italic) {
    const LOGFONTW description = FontDescription(height, face, bold, italic);
    return UniqueFont(CreateFontIndirectW(&description));
}

UniqueFont CreateFontByPoints(int points, const wchar_t* face, bool bold, bool italic) {
    return CreateFontByHeight(PointsToHeight(points), face, bold, italic);
}

UniqueFont CreateFontForWindow(HWND window, const LOGFONTW& at96) {
    const UINT dpi = DpiOfWindow(window);
    LOGFONTW description = at96;
    // Only the size fields follow the DPI; weight, face and the other fields are copied unchanged.
    description.lfHeight = ScaleToDpi(at96.lfHeight, dpi);
    description.lfWidth = ScaleToDpi(at96.lfWidth, dpi);
    return UniqueFont(CreateFontIndirectW(&description));
}

DpiPaintScale::DpiPaintScale(HDC dc, HWND window) : dc_(dc), dpi_(DpiOfWindow(window)) {
    GetClientRect(window, &client_);
    // The client rectangle is kept in 96-DPI units, so painting code lays out in the same units
    // the transform scales.
    client_ = ScaleFromDpi(client_, dpi_);
    if (dpi_ == kLayoutDpi) return;
    oldMode_ = SetGraphicsMode(dc_, GM_ADVANCED);
    // SetGraphicsMode returns 0 on failure; then nothing is scaled and the destructor restores
    // nothing.
    if (!oldMode_ || !GetWorldTransform(dc_, &oldTransform_)) return;
    // At 144 DPI the factor is 1.5. MWT_LEFTMULTIPLY applies the scale before any transform
    // already on the DC.
    const float factor = static_cast<float>(dpi_) / static_cast<float>(kLayoutDpi);
    const XFORM scale{factor, 0.0f, 0.0f, factor, 0.0f, 0.0f};
    scaled_ = ModifyWorldTransform(dc_, &scale, MWT_LEFTMULTIPLY) != FALSE;
}

DpiPaintScale::~DpiPaintScale() {
    // The transform goes back before the mode, since GDI will not return to GM_COMPATIBLE while a
    // non-identity transform is set.
    if (scaled_) SetWorldTransform(dc_, &oldTransform_);
    if (oldMode_ && oldMode_ != GM_ADVANCED) SetGraphicsMode(dc_, oldMode_);
}

RECT DpiPaintScale::ToPixels(const RECT& rect) const { return ScaleToDpi(rect, dpi_); }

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
    // A control without a parent, or one of empty size, gives a null bitmap.
    if (!parent || width <= 0 || height <= 0) return {};
    WindowDC parentDc(parent);
    UniqueBitmap bitmap(CreateCompatibleBitmap(parentDc.Get(), width, height));
    UniqueMemoryDC memory(CreateCompatibleDC(parentDc.Get()));
    if (!bitmap || !memory) return {};
    SelectedObject selected(memory.Get(), bitmap.Get());
    // Copies width by height pixels from the parent's DC, starting at the control's position in
    // the parent.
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
    // SHCreateMemStream takes a UINT length, and larger inputs are refused before the cast.
    if (!bytes || length == 0 || length > 0x7FFFFFFF) return nullptr;
    IStream* stream = SHCreateMemStream(static_cast<const BYTE*>(bytes), static_cast<UINT>(length));
    if (!stream) return nullptr;
    // The image keeps its own reference to the stream for as long as it lives.
    std::unique_ptr<Gdiplus::Image> image(Gdiplus::Image::FromStream(stream));
    stream->Release();
    return KeepIfDecoded(std::move(image));
}

void DrawKeyboardFocus(HDC dc, const RECT& rect, UINT itemState) {
    // ODS_NOFOCUSRECT is set while the window hides keyboard cues, so the frame appears only after
    // keyboard use.
    if (!(itemState & ODS_FOCUS) || (itemState & ODS_NOFOCUSRECT)) return;
    RECT frame = rect;
    // The frame sits 3 units inside the item; an item 6 units wide or less leaves nothing to draw.
    InflateRect(&frame, -3, -3);
    if (frame.right <= frame.left || frame.bottom <= frame.top) return;
    // Drawn in the inverse of what lies under it, so it shows on light and dark faces alike.
    const COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0));
    const COLORREF oldBack = SetBkColor(dc, RGB(255, 255, 255));
    DrawFocusRect(dc, &frame);
    SetBkColor(dc, oldBack);
    SetTextColor(dc, oldText);
}
