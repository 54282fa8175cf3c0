#include "usbprep/StickBootFiles.h"

#include <cstdarg>

#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "reinstall/BootStoreCommands.h"
#include "texts/usbprep_texts.h"

namespace {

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
