// The two ways pages take a file out of the skin archive. Kept apart from the rest of the
// environment so that a program with its own stand-ins for these two links without this file.
#include "app/TarvikApp.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/ResourceArchive.h"
#include "texts/resources_texts.h"

namespace {

std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to) {
    if (from.empty()) return text;
    for (std::size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::wstring Reveal(const char* literal) { return RevealLiteralW(literal); }

}  // namespace

std::vector<std::uint8_t> ReadArchiveFile(const std::wstring& name) {
    return TheApp().ReadArchiveEntry(
        ReplaceAll(name, Reveal(lit::ResFileSeparatorFrom), Reveal(lit::ResFileSeparatorTo)));
}

std::unique_ptr<Gdiplus::Image> LoadArchiveImage(const std::wstring& name) {
    std::vector<std::uint8_t> bytes = TheApp().ReadArchiveEntry(
        ReplaceAll(name, Reveal(lit::ResImageSeparatorFrom), Reveal(lit::ResImageSeparatorTo)));
    if (bytes.empty()) return nullptr;
    return ImageFromBytes(std::move(bytes));
}
