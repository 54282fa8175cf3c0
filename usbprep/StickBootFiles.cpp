#include "usbprep/StickBootFiles.h"

#include <windows.h>

#include <cstdarg>

#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "reinstall/BootStoreCommands.h"
#include "texts/usbprep_texts.h"

namespace {

UsbBootFile File(const std::wstring& folder, const char* source, const char* destination) {
    return {folder + RevealLiteralW(source), RevealLiteralW(destination)};
}

// The language resource of a boot loader: the first language of the list whose file the Windows folder
// has; none when it has neither (the loaders start without them, in English).
void AddLanguageFile(std::vector<UsbBootFile>& files, const std::wstring& folder, const char* source,
                     const char* destination) {
    const std::wstring languages = RevealLiteralW(lit::BootLanguages);
    for (std::size_t start = 0; start <= languages.size();) {
        std::size_t end = languages.find(L'|', start);
        if (end == std::wstring::npos) end = languages.size();
        const std::wstring language = languages.substr(start, end - start);
        const std::wstring path = folder + FormatLiteralW(source, language.c_str());
        if (PathExists(path) && !IsFolder(path)) {
            files.push_back({path, FormatLiteralW(destination, language.c_str())});
            return;
        }
        start = end + 1;
    }
}

}  // namespace

std::vector<UsbBootFile> StickBootFileList(const std::wstring& windowsFolder, const std::wstring& waldrPath) {
    const std::wstring& w = windowsFolder;
    std::vector<UsbBootFile> files = {
        File(w, lit::BootSrcFontWgl4, lit::BootDstFontWgl4),
        File(w, lit::BootSrcFontChs, lit::BootDstFontChs),
        File(w, lit::BootSrcFontWgl4, lit::BootDstEfiFontWgl4),
        File(w, lit::BootSrcFontChs, lit::BootDstEfiFontChs),
    };
    AddLanguageFile(files, w, lit::BootSrcBootmgrMui, lit::BootDstBootmgrMui);
    files.push_back(File(w, lit::BootSrcBootmgr, lit::BootDstBootmgr));
    files.push_back(File(w, lit::BootSrcBootmgfw, lit::BootDstBootx64));
    AddLanguageFile(files, w, lit::BootSrcBootmgfwMui, lit::BootDstBootx64Mui);
    files.push_back({waldrPath, RevealLiteralW(lit::BootDstWaldr)});
    files.push_back(File(w, lit::BootSrcBootSdi, lit::BootDstBootSdi));
    return files;
}

unsigned short PeMachine(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    BYTE header[4096] = {};
    DWORD read = 0;
    const BOOL ok = ReadFile(file, header, sizeof header, &read, nullptr);
    CloseHandle(file);
    if (!ok || read < 0x40 || header[0] != 'M' || header[1] != 'Z') return 0;
    const DWORD pe = header[0x3C] | header[0x3D] << 8 | header[0x3E] << 16 | static_cast<DWORD>(header[0x3F]) << 24;
    if (pe > read - 6 || header[pe] != 'P' || header[pe + 1] != 'E' || header[pe + 2] != 0 || header[pe + 3] != 0) return 0;
    return static_cast<unsigned short>(header[pe + 4] | header[pe + 5] << 8);
}

std::wstring FirstBootFileWithoutUefiX64(const std::vector<UsbBootFile>& files) {
    const std::wstring uefi = RevealLiteralW(lit::BootDstBootx64);
    for (const UsbBootFile& file : files) {
        if (_wcsicmp(file.destination.c_str(), uefi.c_str()) == 0 && PeMachine(file.source) != kPeMachineX64)
            return file.source;
    }
    return {};
}

std::wstring FirstMissingBootFile(const std::vector<UsbBootFile>& files) {
    for (const UsbBootFile& file : files) {
        const std::wstring& path = file.source;
        if (!PathExists(path) || IsFolder(path)) return path;
    }
    return {};
}

std::wstring FirstCopyThatDiffers(const std::vector<UsbBootFile>& files, const std::wstring& stickRoot) {
    for (const UsbBootFile& file : files) {
        const std::wstring copy = stickRoot + file.destination;
        const std::wstring expected = FileMd5Hex(file.source);
        const std::wstring found = FileMd5Hex(copy);
        if (expected.empty() || found.empty() || expected != found) return copy;
    }
    return {};
}

std::vector<std::wstring> StickBootStoreArguments(const std::wstring& stickRoot, const std::wstring& peFilePrefix) {
    std::vector<std::wstring> arguments;
    auto add = [&](const std::vector<std::wstring>& series) { arguments.insert(arguments.end(), series.begin(), series.end()); };
    // The image and the SDI file lie on the device the boot manager started from: the stick itself,
    // whatever letter it gets on another PC.
    const RamdiskImage image{L"", FormatLiteralW(lit::BootStoreImage, peFilePrefix.c_str()), RevealLiteralW(lit::BootStoreSdi)};
    const std::wstring title = RevealLiteralW(lit::BootStoreEntryTitle);
    for (const BootFirmware firmware : {BootFirmware::Bios, BootFirmware::Uefi}) {
        const BootStoreCommands store(
            stickRoot + RevealLiteralW(firmware == BootFirmware::Uefi ? lit::BootStoreUefi : lit::BootStoreBios));
        const std::wstring entry = NewBootIdentifier();
        const std::wstring options = NewBootIdentifier();
        if (entry.empty() || options.empty()) return {};
        arguments.push_back(store.CreateStore());
        add(store.BootManager(RevealLiteralW(lit::BootStoreManagerTitle), 0));
        add(store.RamdiskEntry(entry, options, title, RevealLiteralW(lit::BootStoreOptionsTitle), image, firmware,
                               EntryPlacement::Menu));
        arguments.push_back(store.Default(entry));
    }
    return arguments;
}

bool MakeStickBootStores(const std::function<int(const std::wstring& arguments)>& run, const std::wstring& stickRoot,
                         const std::wstring& peFilePrefix) {
    const std::vector<std::wstring> series = StickBootStoreArguments(stickRoot, peFilePrefix);
    if (series.empty()) return false;
    for (const std::wstring& arguments : series) {
        if (run(arguments) != 0) return false;
    }
    return true;
}
