#pragma once
// The file operations every page uses for a catalogue entry: where its file lives, how an existing
// copy is found and accepted, how a download is verified against the catalogue's digests (SHA-256
// when given, else MD5), the address handed to the download engine, and the digest cache that
// remembers accepted digests between runs. They change only the entries' download fields; one entry is handled by one thread at
// a time.
#include <string>

#include "catalog/CatalogueRecords.h"

class FileDigest;

// Remembers where the digest cache is and where existing copies are looked for. Called once by the
// start-up checks before any other operation here.
void SetDigestCacheLocation(const std::wstring& downloadFolder, const std::wstring& cacheFileName,
                            const std::wstring& altFolder, const std::wstring& cacheSection,
                            const std::wstring& key);

// localDir\fileName, else downloadFolder\fileName, else fileName alone.
std::wstring EntryLocalPath(const COnlinefileinfo& entry);

// Opens the entry's file for reading (others may read too) and notes its size; once.
void OpenEntryFile(COnlinefileinfo& entry);

// Looks for an acceptable copy already on disk: 0 when one is in place (localState 2, file open),
// 1 when the entry must be downloaded.
int LocateLocalCopy(COnlinefileinfo& entry, FileDigest& hasher);

// Checks a freshly downloaded file: 1 accepted (localState 3, file open), 0 rejected.
// `knownDigest`, `knownSha256`: the file's MD5 and SHA-256 as the download engine computed them while
// receiving; when given, the file is not read again. A SHA-256 in the catalogue decides; the MD5 is
// then only a quick early check.
int VerifyDownload(COnlinefileinfo& entry, FileDigest& hasher, const std::wstring& knownDigest = {},
                   const std::wstring& knownSha256 = {});

// Whether `digest` is one the digest cache accepted for the entry.
bool IsCachedDigest(COnlinefileinfo& entry, const std::wstring& digest);

// Whether the catalogue gives at least one real digest for the entry: a SHA-256 or an MD5 (the
// default value of the MD5 key holds none).
bool CatalogueGivesDigest(const COnlinefileinfo& entry);
// Whether it gives at least one real MD5.
bool CatalogueGivesMd5(const COnlinefileinfo& entry);

// The address to hand to the download engine: share links resolved, the catalogue address when that
// fails.
std::wstring ResolveLink(const CFileLinkInfo& link);
