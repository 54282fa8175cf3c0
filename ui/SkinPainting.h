#pragma once
// Small drawing helpers the skinned controls share: skin images by name, stretched image drawing,
// fonts by height or point size, and the parent's pixels under a control.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <memory>
#include <string>

#include "framework/Handles.h"

// The skin image of that archive name; null for an empty name, a missing entry or a broken file.
std::unique_ptr<Gdiplus::Image> LoadSkinImage(const std::wstring& name);
// An image that decoded, or null.
std::unique_ptr<Gdiplus::Image> KeepIfDecoded(std::unique_ptr<Gdiplus::Image> image);

// Stretches the image over `rect`; an image of exactly that size is copied pixel for pixel.
void DrawImageStretched(HDC dc, Gdiplus::Image* image, const RECT& rect);

// Fonts come in two kinds. Those drawn by our own painting under a DpiPaintScale are made at 96 DPI
// (the scale enlarges them with everything else); those handed to a window (WM_SETFONT) or drawn
// without the scale are made for the window's DPI.

// The description of a font of `height` units at 96 DPI (negative: character height) of `face`.
LOGFONTW FontDescription(int height, const wchar_t* face, bool bold = false, bool italic = false);
// `points` points at 96 DPI as a font height (negative: character height).
int PointsToHeight(int points);
// A font of `height` units at 96 DPI of `face`, for painting under a DpiPaintScale.
UniqueFont CreateFontByHeight(int height, const wchar_t* face, bool bold = false, bool italic = false);
// A font of `points` points at 96 DPI, for painting under a DpiPaintScale.
UniqueFont CreateFontByPoints(int points, const wchar_t* face, bool bold = false, bool italic = false);
// The font of a description at 96 DPI made for the DPI `window` is shown at.
UniqueFont CreateFontForWindow(HWND window, const LOGFONTW& at96);

// Lets painting code work at 96 DPI on a window shown at another DPI: while it lives, everything drawn
// on `dc` (GDI shapes and text, and images through DrawImageStretched) is scaled by DPI / 96. Fonts
// selected meanwhile are 96-DPI fonts. The previous transform returns when it ends.
class DpiPaintScale {
public:
    DpiPaintScale(HDC dc, HWND window);
    ~DpiPaintScale();
    DpiPaintScale(const DpiPaintScale&) = delete;
    DpiPaintScale& operator=(const DpiPaintScale&) = delete;

    UINT Dpi() const { return dpi_; }
    // The window's client area at 96 DPI.
    RECT Client() const { return client_; }
    // A rectangle at 96 DPI in the window's real pixels (to invalidate it, say).
    RECT ToPixels(const RECT& rect) const;

private:
    HDC dc_;
    UINT dpi_;
    RECT client_{};
    int oldMode_ = 0;
    XFORM oldTransform_{};
    bool scaled_ = false;
};

// The keyboard focus of an owner-drawn button: a dotted frame inside `rect` when the item has the focus
// and the window shows keyboard cues (the system hides them until the keyboard is used).
void DrawKeyboardFocus(HDC dc, const RECT& rect, UINT itemState);

// The control's window rectangle in its parent's client coordinates.
RECT RectInParent(HWND control);
// Copies what the parent shows under the control into a new bitmap compatible with the screen.
UniqueBitmap SnapshotParentUnder(HWND control);
// Copies `bitmap` (the control's size) to `dc` at (0, 0).
void DrawBitmap(HDC dc, HBITMAP bitmap, int width, int height);

// An image decoded from a copy of the bytes of an image file, or null when they do not decode.
std::unique_ptr<Gdiplus::Image> DecodeImageBytes(const void* bytes, std::size_t length);
