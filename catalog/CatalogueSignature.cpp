#include "catalog/CatalogueSignature.h"

#include <windows.h>

#include "catalog/CatalogueReader.h"
#include "foundation/Download.h"
#include "foundation/ProtectedLiteral.h"
#include "framework/Handles.h"
#include "texts/catalog_texts.h"

namespace {

// Keys are ASCII (PEM); anything else in a configured key makes it unusable, not a crash.
std::string Narrow(const std::wstring& text) {
    std::string narrow;
    narrow.reserve(text.size());
    for (const wchar_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return narrow;
}

}  // namespace

std::wstring SignatureAddressOf(const std::wstring& catalogue) {
    return catalogue + RevealLiteralW(lit::CatSignatureSuffix);
}

SignatureVerdict CheckCatalogueSignature(const std::string& catalogueBytes, const std::string& signatureFile,
                                         const std::vector<std::wstring>& keys) {
    std::vector<std::string> narrowKeys;
    for (const std::wstring& key : keys) narrowKeys.push_back(Narrow(key));
    return VerifyEcdsaSignature(catalogueBytes, signatureFile, narrowKeys);
}

SignatureVerdict CheckFetchedCatalogue(const std::wstring& address, const std::wstring& catalogueFile,
                                       const std::vector<std::wstring>& keys) {
    HttpRequest request;
    request.method = RevealLiteralW(lit::CatMethodGet);
    request.userAgent = RevealLiteralW(lit::CatUserAgent);
    request.maxBodyBytes = kMaxSignatureFileBytes;
    HttpReply reply;
    if (HttpExchange(SignatureAddressOf(address), request, reply) != kDownloadDone || reply.status != 200) {
        return SignatureVerdict::kUnreadable;
    }
    std::string catalogue;
    if (!ReadSmallFile(catalogueFile, static_cast<std::size_t>(kMaxCatalogueBytes), catalogue)) return SignatureVerdict::kUnreadable;
    return CheckCatalogueSignature(catalogue, reply.body, keys);
}

bool ReadSmallFile(const std::wstring& path, std::size_t maxBytes, std::string& bytes) {
    bytes.clear();
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > maxBytes) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD read = 0;
        if (!ReadFile(file.Get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read, nullptr) ||
            read == 0) {
            return false;
        }
        done += read;
    }
    return true;
}
