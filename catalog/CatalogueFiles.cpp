#include "catalog/CatalogueFiles.h"

#include <windows.h>

#include "app/TarvikApp.h"
#include "catalog/FileDigest.h"
#include "catalog/ShareLinkResolver.h"
#include "foundation/FileUtils.h"
#include "foundation/Ini.h"
#include "foundation/ProtectedLiteral.h"
#include "texts/catalog_texts.h"

namespace {

constexpr std::size_t kDigestDigits = 32;

std::wstring Reveal(const char* literal) { return RevealLiteralW(literal); }

std::wstring InFolder(const std::wstring& folder, const std::wstring& name) {
    return folder + Reveal(lit::CatPathSeparator) + name;
}


std::wstring AsciiLower(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

bool IsDigest(const std::wstring& digest) {
    if (digest.size() != kDigestDigits) return false;
    for (const wchar_t c : digest) {
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
    }
    return true;
}

// A digest that could not be computed is empty and matches nothing.
bool IsExpectedDigest(const COnlinefileinfo& entry, const std::wstring& digest) {
    return IsDigest(digest) && entry.expectedDigests.find(digest) != std::wstring::npos;
}

// Whether a computed digest is good enough for the entry's verification mode. Any mode other than
// 0 and 1 counts as 2, the strictest.
bool DigestAccepted(COnlinefileinfo& entry, const std::wstring& digest) {
    if (IsExpectedDigest(entry, digest)) return true;
    return entry.verifyMode == 1 && IsCachedDigest(entry, digest);
}

void RememberDigest(const COnlinefileinfo& entry, const std::wstring& digest) {
    const DigestCacheLocation& cache = TheApp().digestCache;
    if (cache.downloadFolder.empty() || cache.cacheFileName.empty()) return;
    const std::wstring stored = EncryptText(digest, cache.key);
    if (stored.empty()) return;
    CIni ini(InFolder(cache.downloadFolder, cache.cacheFileName));
    ini.SetSection(cache.cacheSection, true);
    ini.WriteString(entry.id, stored);
}

}  // namespace

void SetDigestCacheLocation(const std::wstring& downloadFolder, const std::wstring& cacheFileName,
                            const std::wstring& altFolder, const std::wstring& cacheSection,
                            const std::wstring& key) {
    DigestCacheLocation& cache = TheApp().digestCache;
    cache.downloadFolder = downloadFolder;
    cache.cacheFileName = cacheFileName;
    cache.altFolder = altFolder;
    cache.cacheSection = cacheSection;
    cache.key = key;
}

std::wstring EntryLocalPath(const COnlinefileinfo& entry) {
    if (!entry.localDir.empty()) return InFolder(entry.localDir, entry.fileName);
    const std::wstring& downloadFolder = TheApp().digestCache.downloadFolder;
    if (!downloadFolder.empty()) return InFolder(downloadFolder, entry.fileName);
    return entry.fileName;
}

void OpenEntryFile(COnlinefileinfo& entry) {
    if (entry.fileHandle.IsValid()) return;
    const std::wstring path = EntryLocalPath(entry);
    if (!IsFile(path)) return;
    entry.fileSize = FileSize(path);
    entry.fileHandle.Reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
}

int LocateLocalCopy(COnlinefileinfo& entry, FileDigest& hasher) {
    const DigestCacheLocation& cache = TheApp().digestCache;
    entry.localState = kLocalWorking;
    const std::wstring folders[] = {cache.downloadFolder, entry.localDir, cache.altFolder};
    for (int candidate = 0; candidate < 3; ++candidate) {
        if (folders[candidate].empty()) continue;
        const std::wstring path = InFolder(folders[candidate], entry.fileName);
        if (!IsFile(path)) continue;

        bool accepted = entry.verifyMode == 0;
        if (!accepted) {
            const std::wstring digest = hasher.Compute(path);
            // A copy whose digest could not be computed (unreadable, or the job was stopped) is
            // neither accepted nor deleted.
            if (digest.empty()) continue;
            accepted = DigestAccepted(entry, digest);
            if (accepted) {
                entry.actualDigest = digest;
            } else if (candidate == 0) {
                DeleteFileForced(path);  // a wrong file in the download folder is in the way
            }
        }
        if (!accepted) continue;
        if (candidate > 0 && IsFolder(cache.downloadFolder)) {
            // Found elsewhere: the download folder gets its own copy; without it the copy is not used.
            if (CopyFileChecked(path, InFolder(cache.downloadFolder, entry.fileName), false) <= 0) continue;
        }
        entry.localState = kLocalAccepted;
        OpenEntryFile(entry);
        return 0;
    }
    return 1;
}

int VerifyDownload(COnlinefileinfo& entry, FileDigest& hasher, const std::wstring& knownDigest) {
    if (entry.localState != kLocalWorking) return 1;
    // Without a digest from the catalogue, the last link's file is taken unverified; with one, every
    // link's file is checked.
    const bool lastLink = entry.nextLink >= entry.linkCount;
    const bool verify = entry.verifyMode != 0 && !(lastLink && !CatalogueGivesDigest(entry));
    if (verify) {
        const std::wstring path = EntryLocalPath(entry);
        const std::wstring digest = IsDigest(knownDigest) ? knownDigest : hasher.Compute(path);
        if (digest.empty()) return 0;  // not verified; the file is kept for a later check
        if (!DigestAccepted(entry, digest)) {
            DeleteFileForced(path);
            return 0;
        }
        entry.actualDigest = digest;
        RememberDigest(entry, digest);
    }
    OpenEntryFile(entry);
    entry.localState = kLocalVerified;
    return 1;
}

bool IsCachedDigest(COnlinefileinfo& entry, const std::wstring& digest) {
    if (entry.cachedDigests.empty()) {
        const DigestCacheLocation& cache = TheApp().digestCache;
        const std::wstring files[] = {
            cache.downloadFolder.empty() ? std::wstring()
                                         : InFolder(cache.downloadFolder, cache.cacheFileName),
            cache.altFolder.empty() ? std::wstring() : InFolder(cache.altFolder, cache.cacheFileName),
            entry.localDir.empty() ? std::wstring() : InFolder(entry.localDir, cache.cacheFileName),
        };
        for (int i = 0; i < 3; ++i) {
            if (files[i].empty() || (i > 0 && !IsFile(files[i]))) continue;
            CIni ini(files[i]);
            ini.SetSection(cache.cacheSection, true);
            const std::wstring stored = AsciiLower(ini.ReadString(entry.id, {}));
            std::wstring plain = stored.empty() ? std::wstring() : DecryptText(stored, cache.key);
            if (plain.empty()) plain = entry.id + Reveal(lit::CatCachedDigestFallback);
            if (!entry.cachedDigests.empty()) entry.cachedDigests += Reveal(lit::CatCachedDigestSeparator);
            entry.cachedDigests += plain;
        }
    }
    return IsDigest(digest) && entry.cachedDigests.find(digest) != std::wstring::npos;
}

bool CatalogueGivesDigest(const COnlinefileinfo& entry) {
    std::size_t run = 0;
    for (const wchar_t c : entry.expectedDigests) {
        const bool hex = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
        run = hex ? run + 1 : 0;
        if (run == kDigestDigits) return true;
    }
    return false;
}

std::wstring ResolveLink(const CFileLinkInfo& link) {
    std::wstring address;
    if (link.linkKind == kLinkRedirect && ResolveRedirectLink(link.url, address)) return address;
    if (link.linkKind == kLinkSharePage && ResolveShareLink(link.url, address)) return address;
    return link.url;
}
