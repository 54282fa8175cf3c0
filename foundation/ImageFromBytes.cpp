#include <windows.h>
#include <objidl.h>

#include <cstring>

#include "foundation/ResourceArchive.h"
#include "framework/ComPtr.h"

std::unique_ptr<Gdiplus::Image> ImageFromBytes(std::vector<std::uint8_t> bytes) {
    // GDI+ reads the image lazily from its stream, so the bytes move into a global block that the
    // stream owns and frees when the image lets it go.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.empty() ? 1 : bytes.size());
    if (!block) return nullptr;
    if (void* target = GlobalLock(block)) {
        if (!bytes.empty()) std::memcpy(target, bytes.data(), bytes.size());
        GlobalUnlock(block);
    }
    bytes = {};
    ComPtr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, stream.Put()))) {
        GlobalFree(block);
        return nullptr;
    }
    // GDI+ objects allocate through GdipAlloc and give null when memory runs out.
    return std::unique_ptr<Gdiplus::Image>(new Gdiplus::Image(stream.Get()));
}
