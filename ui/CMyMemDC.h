#pragma once
// Off-screen drawing for one paint: drawing code draws into a memory bitmap with the same
// coordinates, and the result is copied to the real device context at the end. A printer context is
// drawn on directly.
#include <windows.h>

#include "framework/Handles.h"

class CMyMemDC {
public:
    explicit CMyMemDC(HDC target);
    ~CMyMemDC();
    CMyMemDC(const CMyMemDC&) = delete;
    CMyMemDC& operator=(const CMyMemDC&) = delete;

    HDC Get() const { return memory_ ? memory_.Get() : target_; }
    operator HDC() const { return Get(); }
    const RECT& Bounds() const { return bounds_; }

private:
    HDC target_;
    RECT bounds_{};
    UniqueMemoryDC memory_;
    UniqueBitmap bitmap_;
    HGDIOBJ previousBitmap_ = nullptr;
};
