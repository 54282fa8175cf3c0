#pragma once
// Off-screen drawing for one paint: drawing code draws into a memory bitmap with the same
// coordinates, and the result is copied to the real device context at the end. A printer context is
// drawn on directly.
#include <windows.h>

#include <optional>

#include "framework/Handles.h"
#include "ui/SkinPainting.h"

class CMyMemDC {
public:
    explicit CMyMemDC(HDC target);
    // The same for painting `window` at 96 DPI: drawing is scaled to the window's DPI (DpiPaintScale)
    // and Client() is its client area at 96 DPI.
    CMyMemDC(HDC target, HWND window);
    ~CMyMemDC();
    CMyMemDC(const CMyMemDC&) = delete;
    CMyMemDC& operator=(const CMyMemDC&) = delete;

    HDC Get() const { return memory_ ? memory_.Get() : target_; }
    operator HDC() const { return Get(); }
    const RECT& Bounds() const { return bounds_; }
    // The window's client area at 96 DPI (with the window given), else the clip box.
    RECT Client() const { return scale_ ? scale_->Client() : bounds_; }

private:
    HDC target_;
    RECT bounds_{};
    UniqueMemoryDC memory_;
    UniqueBitmap bitmap_;
    HGDIOBJ previousBitmap_ = nullptr;
    std::optional<DpiPaintScale> scale_;
};
