#include "ui/CMyMemDC.h"

CMyMemDC::CMyMemDC(HDC target) : target_(target) {
    GetClipBox(target_, &bounds_);
    if (GetDeviceCaps(target_, TECHNOLOGY) == DT_RASPRINTER) return;
    const int width = bounds_.right - bounds_.left;
    const int height = bounds_.bottom - bounds_.top;
    if (width <= 0 || height <= 0) return;
    memory_.Reset(CreateCompatibleDC(target_));
    bitmap_.Reset(CreateCompatibleBitmap(target_, width, height));
    if (!memory_ || !bitmap_) {
        memory_.Reset();
        return;
    }
    previousBitmap_ = SelectObject(memory_.Get(), bitmap_.Get());
    SetWindowOrgEx(memory_.Get(), bounds_.left, bounds_.top, nullptr);
    FillRect(memory_.Get(), &bounds_, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
}

CMyMemDC::CMyMemDC(HDC target, HWND window) : CMyMemDC(target) { scale_.emplace(Get(), window); }

CMyMemDC::~CMyMemDC() {
    scale_.reset();  // the copy back is pixel for pixel
    if (!memory_) return;
    BitBlt(target_, bounds_.left, bounds_.top, bounds_.right - bounds_.left, bounds_.bottom - bounds_.top,
           memory_.Get(), bounds_.left, bounds_.top, SRCCOPY);
    SelectObject(memory_.Get(), previousBitmap_);
}
