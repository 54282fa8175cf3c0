#include "usbprep/ImageBootFiles.h"

#include <windows.h>

#include <climits>
#include <cwctype>
#include <utility>

#include "catalog/SevenZipExtract.h"
#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "texts/usbprep_texts.h"
#include "usbprep/StickBootFiles.h"

namespace {

bool SameText(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// An item path of a WIM with several images starts with the image's number ("2\Windows\..."); the
// number (0 when there is none) and the rest.
std::pair<unsigned, std::wstring> SplitImageNumber(const std::wstring& path) {
    std::size_t digits = 0;
    while (digits < path.size() && digits < 6 && std::iswdigit(path[digits])) ++digits;
    if (digits == 0 || digits >= path.size() || path[digits] != L'\\') return {0, path};
    return {static_cast<unsigned>(std::stoul(path.substr(0, digits))), path.substr(digits + 1)};
}

// Which items to take, and where they land below the folder: each wanted name (without its leading
// backslash) of the lowest image number that has any of them.
std::vector<std::pair<UINT32, std::wstring>> Placements(const std::vector<std::wstring>& items,
                                                        const std::vector<std::wstring>& wanted) {
    struct Match {
        UINT32 index;
        unsigned image;
        std::wstring place;
    };
    std::vector<Match> matches;
    unsigned firstImage = UINT_MAX;
    for (UINT32 index = 0; index < items.size(); ++index) {
        const auto [image, rest] = SplitImageNumber(items[index]);
        for (const std::wstring& name : wanted) {
            if (!SameText(rest, name)) continue;
            matches.push_back({index, image, name});
            if (image < firstImage) firstImage = image;
            break;
        }
    }
    std::vector<std::pair<UINT32, std::wstring>> placements;
    for (const Match& match : matches) {
        if (match.image == firstImage) placements.emplace_back(match.index, match.place);
    }
    return placements;
}

// The list over the files of one image format, or empty.
std::vector<UsbBootFile> FromFormat(const std::wstring& libraryPath, const GUID& format, const std::wstring& image,
                                    const std::wstring& folder, const std::wstring& waldrPath) {
    ArchiveContext archive;
    std::vector<std::wstring> items;
    if (archive.LoadArchiveLibrary(libraryPath, format) != 0 || archive.OpenFile(image) != 0 || !archive.ItemPaths(items))
        return {};
    // A system image keeps the files in its Windows folder; a disc at its root.
    const bool systemImage = IsEqualGUID(format, sevenzip::kClassIdWim) != FALSE;
    const BootFileLayout layout = systemImage ? BootFileLayout::WindowsFolder : BootFileLayout::DiscRoot;
    const std::wstring prefix = systemImage ? RevealLiteralW(lit::BootImageWindowsFolder) : L"";
    std::vector<std::wstring> wanted;
    for (const std::wstring& name : StickBootSourceNames(layout)) wanted.push_back(prefix + name);
    for (std::wstring& name : wanted) {
        if (!name.empty() && name[0] == L'\\') name.erase(0, 1);
    }
    std::vector<std::pair<UINT32, std::wstring>> placements = Placements(items, wanted);
    if (placements.empty() || archive.ExtractItems(folder, std::move(placements)) != kExtractDone) return {};
    const std::wstring root = systemImage ? folder + L"\\" + prefix : folder;
    std::vector<UsbBootFile> files = StickBootFileList(layout, root, waldrPath);
    if (!FirstMissingBootFile(files).empty() || !FirstBootFileWithoutUefiX64(files).empty()) return {};
    return files;
}

}  // namespace

std::vector<UsbBootFile> ImageStickBootFiles(const std::wstring& libraryPath, const std::wstring& image,
                                             const std::wstring& folder, const std::wstring& waldrPath) {
    if (!IsFile(image) || !IsFile(libraryPath)) return {};
    for (const GUID& format : {sevenzip::kClassIdWim, sevenzip::kClassIdUdf, sevenzip::kClassIdIso}) {
        // Files of an earlier try must not complete a later one.
        if (PathExists(folder)) DeleteTree(folder);
        if (!CreateDirectoryW(folder.c_str(), nullptr)) return {};
        std::vector<UsbBootFile> files = FromFormat(libraryPath, format, image, folder, waldrPath);
        if (!files.empty()) return files;
    }
    DeleteTree(folder);
    return {};
}
