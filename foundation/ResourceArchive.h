#pragma once
// Files of the built-in skin archive, as the pages and controls take them.
//
// ImageFromBytes lives in foundation. ReadArchiveFile and LoadArchiveImage read the application's
// skin archive (CTarvikApp::ReadArchiveEntry) and are therefore defined with the application object
// in app/; a program or test that calls them links the application library.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// An image decoded from the bytes of an image file (PNG, GIF, ...); null only when memory runs out.
// A broken file gives an image whose GetLastStatus() is not Gdiplus::Ok. GDI+ must be started.
std::unique_ptr<Gdiplus::Image> ImageFromBytes(std::vector<std::uint8_t> bytes);

// The archive entry whose name ends with `name` (any letter case; "\" may be used for "/"), or
// null when there is none. GDI+ must be started.
std::unique_ptr<Gdiplus::Image> LoadArchiveImage(const std::wstring& name);

// The bytes of the archive entry whose name ends with `name`; empty when missing.
std::vector<std::uint8_t> ReadArchiveFile(const std::wstring& name);
