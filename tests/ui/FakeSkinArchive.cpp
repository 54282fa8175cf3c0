// Stands in for the application's skin archive: an entry name is a file of res/skin. Defining the two
// readers here keeps the application's own (which need the application object) out of the tests.
#include "tests/ui/FakeSkinArchive.h"

#include <vector>

#include "foundation/ResourceArchive.h"
#include "ui/SkinPainting.h"

std::wstring SkinFolder() {
    wchar_t source[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"TARVIK_SOURCE_DIR", source, MAX_PATH)) return L"res\\skin\\";
    return std::wstring(source) + L"\\res\\skin\\";
}

std::vector<std::uint8_t> ReadSkinFile(const std::wstring& name) {
    std::vector<std::uint8_t> bytes;
    HANDLE file = CreateFileW((SkinFolder() + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    bytes.resize(GetFileSize(file, nullptr));
    DWORD read = 0;
    if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) read = 0;
    bytes.resize(read);
    CloseHandle(file);
    return bytes;
}

std::vector<std::uint8_t> ReadArchiveFile(const std::wstring& name) { return ReadSkinFile(name); }

std::unique_ptr<Gdiplus::Image> LoadArchiveImage(const std::wstring& name) {
    return SkinImageFromFile(name);
}

std::unique_ptr<Gdiplus::Image> SkinImageFromFile(const std::wstring& name) {
    const std::vector<std::uint8_t> bytes = ReadSkinFile(name);
    return DecodeImageBytes(bytes.data(), bytes.size());
}
