#include "catalog/CatalogueFiles.h"

#include <windows.h>

#include <cstdint>
#include <vector>

#include "app/TarvikApp.h"
#include "catalog/FileDigest.h"
#include "catalog/ShareLinkResolver.h"
#include "foundation/FileUtils.h"
#include "foundation/Ini.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/TextUtils.h"
#include "framework/Handles.h"
#include "texts/catalog_texts.h"

namespace {

constexpr std::size_t kDigestDigits = 32;
constexpr std::size_t kSha256Digits = 64;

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

bool IsLowerHex(const std::wstring& digest, std::size_t digits) {
    if (digest.size() != digits) return false;
    for (const wchar_t c : digest) {
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
    }
    return true;
}

bool IsDigest(const std::wstring& digest) { return IsLowerHex(digest, kDigestDigits); }
bool IsSha256(const std::wstring& digest) { return IsLowerHex(digest, kSha256Digits); }

// A digest that could not be computed is empty and matches nothing.
bool IsExpectedDigest(const COnlinefileinfo& entry, const std::wstring& digest) {
    return IsDigest(digest) && entry.expectedDigests.find(digest) != std::wstring::npos;
}

// Whether the catalogue names a SHA-256 for the entry; then it alone decides (a malformed value lets
// no file pass).
bool GivesSha256(const COnlinefileinfo& entry) { return !entry.expectedSha256.empty(); }

// How a digest is kept in the digest cache: an MD5 as its digits (as always), a SHA-256 tagged.
std::wstring CacheForm(const std::wstring& digest) {
    return IsSha256(digest) ? Reveal(lit::CatCacheSha256Tag) + digest : digest;
}

// Whether a computed digest (an MD5, or a SHA-256 when the catalogue gives one) is good enough for
// the entry. Any mode other than 0 and 1 counts as 2, the strictest; an entry that must be verified
// takes only the catalogue's own digest.
bool DigestAccepted(COnlinefileinfo& entry, const std::wstring& digest) {
    const bool expected = GivesSha256(entry) ? IsSha256(digest) && digest == entry.expectedSha256
                                             : IsExpectedDigest(entry, digest);
    if (expected) return true;
    if (entry.mustVerify != 0 || entry.verifyMode != 1) return false;
    return GivesSha256(entry) ? IsSha256(digest) && IsCachedDigest(entry, digest)
                              : IsDigest(digest) && IsCachedDigest(entry, digest);
}

// The digest that decides for the file at `path`: the SHA-256 when the catalogue gives one, else MD5.
std::wstring DecidingDigest(const COnlinefileinfo& entry, FileDigest& hasher, const std::wstring& path) {
    return GivesSha256(entry) ? hasher.ComputeSha256(path) : hasher.Compute(path);
}

// What identifies one state of a file: its size, last write time and the file's ID (volume serial
// number and file index), as text; empty when the file cannot be read. A file changed after it was
// verified has another stamp, so its cached digest no longer stands for it.
std::wstring FileStamp(const std::wstring& path) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !GetFileInformationByHandle(file.Get(), &info)) return {};
    const auto hex = [](DWORD value) {
        std::wstring digits(8, L'0');
        for (int i = 7; i >= 0; --i, value >>= 4) digits[i] = L"0123456789abcdef"[value & 15];
        return digits;
    };
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return std::to_wstring(size) + L";" + hex(info.ftLastWriteTime.dwHighDateTime) +
           hex(info.ftLastWriteTime.dwLowDateTime) + L";" + hex(info.dwVolumeSerialNumber) + L";" +
           hex(info.nFileIndexHigh) + hex(info.nFileIndexLow);
}

// One value of the digest cache: the digest in its cache form, then (since the cache keys on the
// file) ";" and the stamp of the file it was computed for. Older values hold the digest alone.
struct CacheRecord {
    std::wstring digest;
    std::wstring stamp;
};

std::vector<CacheRecord> CacheRecords(const std::wstring& cachedDigests) {
    std::vector<std::wstring> values;
    SplitByChar(cachedDigests, Reveal(lit::CatCachedDigestSeparator)[0], values);
    std::vector<CacheRecord> records;
    for (const std::wstring& value : values) {
        const std::size_t split = value.find(L';');
        records.push_back(split == std::wstring::npos ? CacheRecord{value, {}}
                                                      : CacheRecord{value.substr(0, split), value.substr(split + 1)});
    }
    return records;
}

void RememberDigest(const COnlinefileinfo& entry, const std::wstring& digest, const std::wstring& path) {
    const DigestCacheLocation& cache = TheApp().digestCache;
    if (cache.downloadFolder.empty() || cache.cacheFileName.empty()) return;
    const std::wstring stamp = FileStamp(path);
    const std::wstring stored = EncryptText(CacheForm(digest) + (stamp.empty() ? L"" : L";" + stamp), cache.key);
    if (stored.empty()) return;
    CIni ini(InFolder(cache.downloadFolder, cache.cacheFileName));
    ini.SetSection(cache.cacheSection, true);
    ini.WriteString(entry.id, stored);
}

// The digest the cache holds for the file at `path` as it is now (same size, write time and ID), of
// the algorithm that decides for the entry; empty when the cache has none (the file is then hashed).
std::wstring CachedDigestOfFile(COnlinefileinfo& entry, const std::wstring& path) {
    IsCachedDigest(entry, std::wstring());  // loads the cache
    const std::wstring stamp = FileStamp(path);
    if (stamp.empty()) return {};
    const std::wstring tag = Reveal(lit::CatCacheSha256Tag);
    for (const CacheRecord& record : CacheRecords(entry.cachedDigests)) {
        if (record.stamp != stamp) continue;
        const bool tagged = record.digest.compare(0, tag.size(), tag) == 0;
        const std::wstring digest = tagged ? record.digest.substr(tag.size()) : record.digest;
        if (GivesSha256(entry) ? tagged && IsSha256(digest) : !tagged && IsDigest(digest)) return digest;
    }
    return {};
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

        bool accepted = entry.verifyMode == 0 && entry.mustVerify == 0;
        if (!accepted) {
            // Without a digest from the catalogue, an entry that must be verified has no copy to accept.
            if (entry.mustVerify != 0 && !CatalogueGivesDigest(entry)) continue;
            std::wstring digest = CachedDigestOfFile(entry, path);
            if (digest.empty()) digest = DecidingDigest(entry, hasher, path);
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

int VerifyDownload(COnlinefileinfo& entry, FileDigest& hasher, const std::wstring& knownDigest,
                   const std::wstring& knownSha256) {
    if (entry.localState != kLocalWorking) return 1;
    const std::wstring path = EntryLocalPath(entry);
    // Without a digest from the catalogue, the last link's file is taken unverified; with one, every
    // link's file is checked. An entry that must be verified is never taken unverified.
    const bool givesDigest = CatalogueGivesDigest(entry);
    if (entry.mustVerify != 0 && !givesDigest) {
        DeleteFileForced(path);
        return 0;
    }
    const bool lastLink = entry.nextLink >= entry.linkCount;
    const bool verify = entry.mustVerify != 0 || (entry.verifyMode != 0 && !(lastLink && !givesDigest));
    if (verify) {
        std::wstring digest;
        if (GivesSha256(entry)) {
            // The MD5 the engine computed while receiving is a quick early check: a file whose MD5 the
            // catalogue does not list is wrong without reading it again.
            if (IsDigest(knownDigest) && CatalogueGivesMd5(entry) && !IsExpectedDigest(entry, knownDigest)) {
                DeleteFileForced(path);
                return 0;
            }
            digest = IsSha256(knownSha256) ? knownSha256 : hasher.ComputeSha256(path);
        } else {
            digest = IsDigest(knownDigest) ? knownDigest : hasher.Compute(path);
        }
        if (digest.empty()) return 0;  // not verified; the file is kept for a later check
        if (!DigestAccepted(entry, digest)) {
            DeleteFileForced(path);
            return 0;
        }
        entry.actualDigest = digest;
        RememberDigest(entry, digest, path);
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
    if (!IsDigest(digest) && !IsSha256(digest)) return false;
    // Whole digests are compared, so an MD5 never matches part of a SHA-256 and each is found only as
    // the algorithm that vouched for it.
    const std::wstring wanted = CacheForm(digest);
    for (const CacheRecord& record : CacheRecords(entry.cachedDigests)) {
        if (record.digest == wanted) return true;
    }
    return false;
}

bool CatalogueGivesMd5(const COnlinefileinfo& entry) {
    std::size_t run = 0;
    for (const wchar_t c : entry.expectedDigests) {
        const bool hex = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
        run = hex ? run + 1 : 0;
        if (run == kDigestDigits) return true;
    }
    return false;
}

bool CatalogueGivesDigest(const COnlinefileinfo& entry) { return GivesSha256(entry) || CatalogueGivesMd5(entry); }

std::wstring ResolveLink(const CFileLinkInfo& link) {
    std::wstring address;
    if (link.linkKind == kLinkRedirect && ResolveRedirectLink(link.url, address)) return address;
    if (link.linkKind == kLinkSharePage && ResolveShareLink(link.url, address)) return address;
    return link.url;
}
