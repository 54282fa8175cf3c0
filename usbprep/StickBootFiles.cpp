/*
 * Builds the list of boot files for a stick, each a source path paired with its place on the
 * stick, and checks that list before and after copying. StickBootFileList picks the source names
 * for the layout through Sources, adds the fixed files, and adds at most one language resource per
 * loader. FirstMissingBootFile, FirstBootFileWithoutUefiX64 and FirstCopyThatDiffers each walk the
 * list and return the first path that fails, or an empty string when all pass.
 * StickBootStoreArguments builds the command series for two boot stores on the stick, BIOS then
 * UEFI, and MakeStickBootStores runs that series in order through a runner the caller supplies.
 */
#include "usbprep/StickBootFiles.h"

#include <windows.h>

#include <cstdarg>

#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "reinstall/BootStoreCommands.h"
#include "texts/usbprep_texts.h"

namespace {

// The source is joined to the folder, while the destination stays relative to the stick's root.
UsbBootFile File(const std::wstring& folder, const char* source, const char* destination) {
    return {folder + RevealLiteralW(source), RevealLiteralW(destination)};
}

// The loaders' languages in the order they are wanted.
std::vector<std::wstring> Languages() {
    const std::wstring languages = RevealLiteralW(lit::BootLanguages);
    std::vector<std::wstring> list;
    // Splits on '|'. Because the loop runs while start <= size, a trailing separator yields a
    // final empty piece, so "x|y|" gives "x", "y" and "".
    for (std::size_t start = 0; start <= languages.size();) {
        std::size_t end = languages.find(L'|', start);
        if (end == std::wstring::npos) end = languages.size();
        list.push_back(languages.substr(start, end - start));
        start = end + 1;
    }
    return list;
}

// The language resource of a boot loader: the first language of the list whose file the folder has;
// none when it has neither (the loaders start without them, in English).
void AddLanguageFile(std::vector<UsbBootFile>& files, const std::wstring& folder, const char* source,
                     const char* destination) {
    // Languages are tried in list order, and the first one whose file exists wins and ends the
    // search. A folder of that name does not count.
    for (const std::wstring& language : Languages()) {
        const std::wstring path = folder + FormatLiteralW(source, language.c_str());
        if (PathExists(path) && !IsFolder(path)) {
            files.push_back({path, FormatLiteralW(destination, language.c_str())});
            return;
        }
    }
}

// The source names of one layout.
struct SourceNames {
    const char* fontWgl4;
    const char* fontChs;
    const char* bootmgrMui;
    const char* bootmgr;
    const char* bootmgfw;
    const char* bootmgfwMui;
    const char* bootSdi;
};

SourceNames Sources(BootFileLayout layout) {
    // DiscRoot takes the disc names; every other layout takes the source-folder names.
    if (layout == BootFileLayout::DiscRoot)
        return {lit::BootDiscFontWgl4, lit::BootDiscFontChs,  lit::BootDiscBootmgrMui, lit::BootDiscBootmgr,
                lit::BootDiscBootmgfw, lit::BootDiscBootmgfwMui, lit::BootDiscBootSdi};
    return {lit::BootSrcFontWgl4, lit::BootSrcFontChs,  lit::BootSrcBootmgrMui, lit::BootSrcBootmgr,
            lit::BootSrcBootmgfw, lit::BootSrcBootmgfwMui, lit::BootSrcBootSdi};
}

}  // namespace

std::vector<UsbBootFile> StickBootFileList(const std::wstring& windowsFolder, const std::wstring& waldrPath) {
    return StickBootFileList(BootFileLayout::WindowsFolder, windowsFolder, waldrPath);
}

std::vector<UsbBootFile> StickBootFileList(BootFileLayout layout, const std::wstring& folder, const std::wstring& waldrPath) {
    const SourceNames n = Sources(layout);
    const std::wstring& w = folder;
    // Each font source appears twice, once for each of its two destinations.
    std::vector<UsbBootFile> files = {
        File(w, n.fontWgl4, lit::BootDstFontWgl4),
        File(w, n.fontChs, lit::BootDstFontChs),
        File(w, n.fontWgl4, lit::BootDstEfiFontWgl4),
        File(w, n.fontChs, lit::BootDstEfiFontChs),
    };
    AddLanguageFile(files, w, n.bootmgrMui, lit::BootDstBootmgrMui);
    files.push_back(File(w, n.bootmgr, lit::BootDstBootmgr));
    files.push_back(File(w, n.bootmgfw, lit::BootDstBootx64));
    AddLanguageFile(files, w, n.bootmgfwMui, lit::BootDstBootx64Mui);
    // The waldr file comes from a full path of its own, not from the folder.
    files.push_back({waldrPath, RevealLiteralW(lit::BootDstWaldr)});
    files.push_back(File(w, n.bootSdi, lit::BootDstBootSdi));
    return files;
}

// Source names relative to the folder, with no destinations: the five fixed names first, then both
// language patterns for every listed language.
std::vector<std::wstring> StickBootSourceNames(BootFileLayout layout) {
    const SourceNames n = Sources(layout);
    std::vector<std::wstring> names;
    for (const char* name : {n.fontWgl4, n.fontChs, n.bootmgr, n.bootmgfw, n.bootSdi}) names.push_back(RevealLiteralW(name));
    for (const std::wstring& language : Languages()) {
        for (const char* pattern : {n.bootmgrMui, n.bootmgfwMui}) names.push_back(FormatLiteralW(pattern, language.c_str()));
    }
    return names;
}

// Returns the Machine field of the PE header, or 0 when the file does not open or the first 4096
// bytes hold no MZ and PE signatures.
unsigned short PeMachine(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    BYTE header[4096] = {};
    DWORD read = 0;
    const BOOL ok = ReadFile(file, header, sizeof header, &read, nullptr);
    CloseHandle(file);
    // At least 0x40 bytes are needed to read the PE header offset at 0x3C. Because read is then at
    // least 0x40, read - 6 cannot wrap.
    if (!ok || read < 0x40 || header[0] != 'M' || header[1] != 'Z') return 0;
    const DWORD pe = header[0x3C] | header[0x3D] << 8 | header[0x3E] << 16 | static_cast<DWORD>(header[0x3F]) << 24;
    // pe <= read - 6 keeps pe + 5, the machine field's high byte, inside the bytes read.
    if (pe > read - 6 || header[pe] != 'P' || header[pe + 1] != 'E' || header[pe + 2] != 0 || header[pe + 3] != 0) return 0;
    return static_cast<unsigned short>(header[pe + 4] | header[pe + 5] << 8);
}

std::wstring FirstBootFileWithoutUefiX64(const std::vector<UsbBootFile>& files) {
    const std::wstring uefi = RevealLiteralW(lit::BootDstBootx64);
    for (const UsbBootFile& file : files) {
        // Only entries whose destination matches the UEFI x64 loader, ignoring case, are checked.
        // An unreadable file counts as not x64, since PeMachine gives 0.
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
        // An empty hash, from a file that could not be read on either side, counts as a
        // difference. The path returned is the copy on the stick.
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
    // Each firmware gets its own store file under the stick root and its own two new identifiers.
    // If any identifier cannot be made, the whole series is empty.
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
        // The default must come after the entry it names has been created.
        arguments.push_back(store.Default(entry));
    }
    return arguments;
}

bool MakeStickBootStores(const std::function<int(const std::wstring& arguments)>& run, const std::wstring& stickRoot,
                         const std::wstring& peFilePrefix) {
    const std::vector<std::wstring> series = StickBootStoreArguments(stickRoot, peFilePrefix);
    if (series.empty()) return false;
    for (const std::wstring& arguments : series) {
        // Stops at the first nonzero result, so no later command runs against a store that is not
        // finished.
        if (run(arguments) != 0) return false;
    }
    return true;
}
