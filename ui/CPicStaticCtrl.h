#pragma once
// A static that shows one image held in memory, stretched over its client area.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstddef>
#include <memory>
#include <string>

#include "framework/Window.h"

class CPicStaticCtrl : public Window {
public:
    // Creates a STATIC child and takes it over.
    bool CreatePicture(HWND parent, UINT id, const RECT& rect, DWORD style = WS_VISIBLE);
    // Takes over an existing static.
    bool Subclass(HWND control);

    // Shows the image in these bytes (a copy is kept); false when they are not an image.
    bool SetImageData(const void* bytes, std::size_t length);
    // Shows the skin archive's image of that name; false when it is missing.
    bool SetImageName(const std::wstring& name);
    // Shows an image already decoded.
    bool SetImage(std::unique_ptr<Gdiplus::Image> image);
    bool HasImage() const { return image_ != nullptr; }

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Paint();
    std::unique_ptr<Gdiplus::Image> image_;
};
