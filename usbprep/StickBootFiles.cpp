#include "usbprep/StickBootFiles.h"

#include <cstdarg>

#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "texts/usbprep_texts.h"

namespace {

std::wstring Format(const char* pattern, ...) {
    wchar_t buffer[1024];
    va_list arguments;
    va_start(arguments, pattern);
    _vsnwprintf(buffer, 1023, RevealLiteralW(pattern), arguments);
    va_end(arguments);
    buffer[1023] = L'\0';
    return buffer;
}

UsbBootFile File(const std::wstring& folder, const char* source, const char* destination) {
    return {folder + RevealLiteralW(source), RevealLiteralW(destination)};
}

}  // namespace

std::vector<UsbBootFile> StickBootFileList(const std::wstring& windowsFolder, const std::wstring& waldrPath) {
    const std::wstring& w = windowsFolder;
    return {
        File(w, lit::BootSrcFontWgl4, lit::BootDstFontWgl4),
        File(w, lit::BootSrcFontChs, lit::BootDstFontChs),
        File(w, lit::BootSrcFontWgl4, lit::BootDstEfiFontWgl4),
        File(w, lit::BootSrcFontChs, lit::BootDstEfiFontChs),
        File(w, lit::BootSrcBootmgrMui, lit::BootDstBootmgrMui),
        File(w, lit::BootSrcBootmgr, lit::BootDstBootmgr),
        File(w, lit::BootSrcBootmgfw, lit::BootDstBootx64),
        File(w, lit::BootSrcBootmgfwMui, lit::BootDstBootx64Mui),
        {waldrPath, RevealLiteralW(lit::BootDstWaldr)},
        File(w, lit::BootSrcBootSdi, lit::BootDstBootSdi),
    };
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
    const std::wstring entry = RevealLiteralW(lit::BootStoreEntryId);
    const std::wstring prefix = peFilePrefix;
    for (int uefi = 0; uefi < 2; ++uefi) {
        const std::wstring store = stickRoot + RevealLiteralW(uefi ? lit::BootStoreUefi : lit::BootStoreBios);
        const wchar_t* s = store.c_str();
        const wchar_t* e = entry.c_str();
        arguments.push_back(Format(lit::BootStoreCreate, s));
        arguments.push_back(Format(lit::BootStoreCreateManager, s));
        arguments.push_back(Format(lit::BootStoreManagerDevice, s));
        arguments.push_back(Format(lit::BootStoreManagerTimeout, s));
        arguments.push_back(Format(lit::BootStoreCreateRamdisk, s));
        arguments.push_back(Format(lit::BootStoreSdiDevice, s));
        arguments.push_back(Format(lit::BootStoreSdiPath, s));
        arguments.push_back(Format(lit::BootStoreCreateEntry, s, e));
        arguments.push_back(Format(lit::BootStoreEntryDevice, s, e, prefix.c_str()));
        arguments.push_back(Format(lit::BootStoreEntryOsDevice, s, e, prefix.c_str()));
        arguments.push_back(Format(uefi ? lit::BootStoreEntryPathUefi : lit::BootStoreEntryPathBios, s, e));
        arguments.push_back(Format(lit::BootStoreEntryRoot, s, e));
        arguments.push_back(Format(lit::BootStoreEntryWinPe, s, e));
        arguments.push_back(Format(lit::BootStoreEntryHal, s, e));
        arguments.push_back(Format(lit::BootStoreDisplayOrder, s, e));
        arguments.push_back(Format(lit::BootStoreDefault, s, e));
    }
    return arguments;
}

bool MakeStickBootStores(const std::function<int(const std::wstring& arguments)>& run, const std::wstring& stickRoot,
                         const std::wstring& peFilePrefix) {
    for (const std::wstring& arguments : StickBootStoreArguments(stickRoot, peFilePrefix)) {
        if (run(arguments) != 0) return false;
    }
    return true;
}
