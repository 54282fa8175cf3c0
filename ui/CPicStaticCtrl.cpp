#include "ui/CPicStaticCtrl.h"

#include "foundation/ResourceArchive.h"
#include "framework/Handles.h"
#include "ui/SkinPainting.h"

bool CPicStaticCtrl::CreatePicture(HWND parent, UINT id, const RECT& rect, DWORD style) {
    return Create(L"STATIC", L"", style | WS_CHILD | SS_OWNERDRAW, 0, rect, parent, id);
}

bool CPicStaticCtrl::Subclass(HWND control) {
    if (!Attach(control)) return false;
    const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
    SetWindowLongPtrW(control, GWL_STYLE, (style & ~static_cast<LONG_PTR>(SS_TYPEMASK)) | SS_OWNERDRAW);
    return true;
}

bool CPicStaticCtrl::SetImageData(const void* bytes, std::size_t length) {
    return SetImage(DecodeImageBytes(bytes, length));
}

bool CPicStaticCtrl::SetImageName(const std::wstring& name) {
    const std::vector<std::uint8_t> bytes = ReadArchiveFile(name);
    return SetImageData(bytes.data(), bytes.size());
}

bool CPicStaticCtrl::SetImage(std::unique_ptr<Gdiplus::Image> image) {
    image_ = KeepIfDecoded(std::move(image));
    if (Handle()) RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    return image_ != nullptr;
}

void CPicStaticCtrl::Paint() {
    PaintDC paint(Handle());
    RECT client{};
    GetClientRect(Handle(), &client);
    if (!image_) return;
    UniqueMemoryDC memory(CreateCompatibleDC(paint.Get()));
    UniqueBitmap canvas(CreateCompatibleBitmap(paint.Get(), client.right, client.bottom));
    if (!memory || !canvas) return;
    SelectedObject selected(memory.Get(), canvas.Get());
    // What is under the picture shows through its transparent parts.
    BitBlt(memory.Get(), 0, 0, client.right, client.bottom, paint.Get(), 0, 0, SRCCOPY);
    DrawImageStretched(memory.Get(), image_.get(), client);
    BitBlt(paint.Get(), 0, 0, client.right, client.bottom, memory.Get(), 0, 0, SRCCOPY);
}

LRESULT CPicStaticCtrl::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            return TRUE;
        case WM_PAINT:
            Paint();
            return 0;
    }
    return Default(message, wParam, lParam);
}
