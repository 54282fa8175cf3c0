// Entry files: file digests with progress and stop, where an entry's file lives, accepting existing
// copies, verifying downloads, the digest cache and the address handed to the download engine.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "CatalogueFixture.h"
#include "catalog/CatalogueFiles.h"
#include "catalog/FileDigest.h"
#include "foundation/FileUtils.h"
#include "framework/Handles.h"

namespace {

// RFC 1321's test suite.
constexpr wchar_t kDigestOfAbc[] = L"900150983cd24fb0d6963f7d28e17f72";
constexpr wchar_t kDigestOfMessageDigest[] = L"f96b697d7cb7938d525a2f31aaf161d0";
constexpr wchar_t kSha256OfAbc[] = L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// "abd": the MD5 (by md5sum) of a file that a catalogue vouches for by another file's SHA-256.
constexpr wchar_t kDigestOfAbd[] = L"4911e516e5aa21d327512e0c8b197616";

std::string PatternBytes(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7) % 251);
    return bytes;
}

TEST(FileDigestTest, DigestsOfKnownContents) {
    TempFolder folder;
    const struct {
        std::string content;
        const wchar_t* digest;
    } cases[] = {
        {"", L"d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", kDigestOfAbc},
        {"message digest", kDigestOfMessageDigest},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         L"57edf4a22be3c955ac49da2e2107b67a"},
        // Several reads, the last one short.
        {PatternBytes(3 * 1024 * 1024 + 7), L"d53bf578400753f5cb7e295a89b59a7f"},
    };
    FileDigest hasher;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::wstring path = folder.Write(L"file" + std::to_wstring(i), cases[i].content);
        EXPECT_EQ(cases[i].digest, hasher.Compute(path)) << i;
        EXPECT_EQ(cases[i].content.size(), hasher.Total());
        EXPECT_EQ(cases[i].content.size(), hasher.Done());
        EXPECT_FALSE(hasher.Running());
    }
    EXPECT_EQ(L"", hasher.Compute(folder / L"missing"));
    EXPECT_EQ(L"", hasher.Compute(folder.Path()));  // a folder is no file
}

// FIPS 180-2's examples, and a file of several reads (digest by sha256sum).
TEST(FileDigestTest, Sha256DigestsOfKnownContents) {
    TempFolder folder;
    const struct {
        std::string content;
        const wchar_t* digest;
    } cases[] = {
        {"", L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", kSha256OfAbc},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         L"248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {PatternBytes(3 * 1024 * 1024 + 7), L"f22b2b9b77c00d49092ef7c8c522d1067a19423ab30ed2aae987e511b95d82a2"},
    };
    FileDigest hasher;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::wstring path = folder.Write(L"file" + std::to_wstring(i), cases[i].content);
        EXPECT_EQ(cases[i].digest, hasher.ComputeSha256(path)) << i;
        EXPECT_EQ(cases[i].content.size(), hasher.Done());
    }
    EXPECT_EQ(L"", hasher.ComputeSha256(folder / L"missing"));
}

TEST(FileDigestTest, AStoppedDigestIsEmptyUntilTheStopIsCleared) {
    TempFolder folder;
    const std::wstring small = folder.Write(L"abc", "abc");
    // A large file without content on disk: reading it takes long enough to be stopped midway.
    const std::wstring large = folder / L"large";
    {
        UniqueHandle file(CreateFileW(large.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        LARGE_INTEGER size{};
        size.QuadPart = 512ll * 1024 * 1024;
        ASSERT_TRUE(SetFilePointerEx(file.Get(), size, nullptr, FILE_BEGIN) && SetEndOfFile(file.Get()));
    }
    FileDigest hasher;
    std::wstring digest = L"not computed";
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        digest = hasher.Compute(large);
        finished = true;
    });
    while (hasher.Done() == 0 && !finished) std::this_thread::yield();
    hasher.Stop();
    worker.join();
    EXPECT_EQ(L"", digest);
    EXPECT_LT(hasher.Done(), hasher.Total());
    EXPECT_FALSE(hasher.Running());

    EXPECT_EQ(L"", hasher.Compute(small));  // still stopped
    hasher.ClearStop();
    EXPECT_EQ(kDigestOfAbc, hasher.Compute(small));
}

class EntryFiles : public CatalogueTest {
  protected:
    EntryFiles() {
        std::filesystem::create_directories(download);
        SetDigestCacheLocation(download, L"tvkmd5.ini", alt, L"tvkmd5", kTestKey);
        entry.id = L"img";
        entry.fileName = L"image.gho";
        entry.expectedDigests = std::wstring(kDigestOfAbc) + L"|another";
        entry.verifyMode = 1;
    }
    std::wstring InDownload() const { return download + L"\\image.gho"; }
    // A fresh entry as the catalogue would give it after a change: other expected digests.
    COnlinefileinfo ChangedEntry(int verifyMode) const {
        COnlinefileinfo changed;
        changed.id = L"img";
        changed.fileName = L"image.gho";
        changed.expectedDigests = L"0123456789abcdef0123456789abcdef";
        changed.verifyMode = verifyMode;
        return changed;
    }

    std::wstring download = folder / L"work";
    std::wstring alt = folder / L"program";
    std::wstring local = folder / L"local";
    COnlinefileinfo entry;
    FileDigest hasher;
};

// A catalogue whose file names climb out of the download folder (or name a device or a stream) never
// reaches a file: the entries are left out when the catalogue is read, so finding the existing copies
// as the pages do (hash, and delete a wrong one) leaves the canary beside the download folder alone.
TEST_F(EntryFiles, FileNamesThatArePathsNeverTouchTheCanary) {
    const std::wstring canary = folder.Write(L"canary.txt", "the user's file");
    const std::wstring canaryBeside = folder.Write(L"program\\canary.txt", "another user's file");
    ASSERT_EQ(1, LoadPlain(
        "[general]\r\n"
        "[version]\r\n"
        "[win10]\r\nlist=climb|stream|device|plain\r\n"
        "[climb]\r\npresent=1\r\nverify=2\r\nmd5=0123456789abcdef0123456789abcdef\r\nfilename=..\\canary.txt\r\n"
        "[stream]\r\npresent=1\r\nverify=2\r\nfilename=image.gho:secret\r\n"
        "[device]\r\npresent=1\r\nverify=2\r\nfilename=COM1.gho\r\n"
        "[plain]\r\npresent=1\r\nverify=2\r\nfilename=image.gho\r\ndepend=..\\..\\canary\r\n"
        "[installextra]\r\nfilename=..\\program\\canary.txt\r\n"));
    EXPECT_TRUE(app.osEntries.empty()) << WideToUtf8(DescribeTables(app));
    EXPECT_TRUE(app.dependencies.empty());
    EXPECT_EQ(L"", app.installExtraEntry.fileName);
    std::set<std::wstring> refused;
    for (const CatalogueRefusal& refusal : app.catalogueRefusals) refused.insert(refusal.section);
    EXPECT_EQ((std::set<std::wstring>{L"climb", L"stream", L"device", L"..\\..\\canary", L"installextra"}), refused);

    for (COnlinefileinfo& listed : app.osEntries) LocateLocalCopy(listed, hasher);
    for (COnlinefileinfo& listed : app.dependencies) LocateLocalCopy(listed, hasher);
    if (!app.installExtraEntry.id.empty()) LocateLocalCopy(app.installExtraEntry, hasher);
    EXPECT_EQ("the user's file", ReadBytes(canary));
    EXPECT_EQ("another user's file", ReadBytes(canaryBeside));
}

TEST_F(EntryFiles, TheEntrysFolderDecidesItsPath) {
    EXPECT_EQ(download + L"\\image.gho", EntryLocalPath(entry));
    entry.localDir = local;
    EXPECT_EQ(local + L"\\image.gho", EntryLocalPath(entry));
    entry.localDir.clear();
    SetDigestCacheLocation(L"", L"c.ini", L"", L"s", kTestKey);
    EXPECT_EQ(L"image.gho", EntryLocalPath(entry));
}

TEST_F(EntryFiles, ACopyInTheDownloadFolderIsCheckedByTheVerificationMode) {
    const struct {
        const char* content;
        int verifyMode;
        int result;
        bool kept;
    } cases[] = {
        {"abc", 1, 0, true},  // expected digest
        {"abc", 2, 0, true},
        {"message digest", 0, 0, true},   // no verification
        {"message digest", 1, 1, false},  // a wrong file in the download folder is deleted
        {"message digest", 2, 1, false},
        {"abc", 7, 0, true},  // an unknown mode checks as strictly as mode 2
        {"message digest", 7, 1, false},
    };
    for (const auto& test : cases) {
        folder.Write(L"work\\image.gho", test.content);
        COnlinefileinfo candidate = entry;
        candidate.verifyMode = test.verifyMode;
        EXPECT_EQ(test.result, LocateLocalCopy(candidate, hasher)) << test.content << " " << test.verifyMode;
        EXPECT_EQ(test.result == 0 ? kLocalAccepted : kLocalWorking, candidate.localState);
        EXPECT_EQ(test.kept, PathExists(InDownload())) << test.content << " " << test.verifyMode;
        EXPECT_EQ(test.result == 0, candidate.fileHandle.IsValid());
        if (test.result == 0) {
            EXPECT_EQ(std::strlen(test.content), candidate.fileSize);
            EXPECT_EQ(test.verifyMode == 0 ? L"" : kDigestOfAbc, candidate.actualDigest);
        }
    }
}

TEST_F(EntryFiles, CopiesElsewhereAreCopiedIntoTheDownloadFolderOrLeftAlone) {
    // Accepted in the program's folder: copied into the download folder, which the entry then uses.
    const std::wstring inAlt = folder.Write(L"program\\image.gho", "abc");
    EXPECT_EQ(0, LocateLocalCopy(entry, hasher));
    EXPECT_EQ(kLocalAccepted, entry.localState);
    EXPECT_EQ("abc", ReadBytes(InDownload()));
    EXPECT_TRUE(PathExists(inAlt));
    EXPECT_TRUE(entry.fileHandle.IsValid());

    // Rejected in the program's folder or in the entry's own folder: left where it is.
    entry.fileHandle.Reset();
    ASSERT_TRUE(DeleteFileForced(InDownload()));
    COnlinefileinfo other = entry;
    folder.Write(L"program\\image.gho", "message digest");
    folder.Write(L"local\\image.gho", "message digest");
    other.localDir = local;
    EXPECT_EQ(1, LocateLocalCopy(other, hasher));
    EXPECT_EQ(kLocalWorking, other.localState);
    EXPECT_TRUE(PathExists(inAlt));
    EXPECT_TRUE(PathExists(local + L"\\image.gho"));
    EXPECT_FALSE(other.fileHandle.IsValid());

    // Accepted in the entry's own folder.
    folder.Write(L"local\\image.gho", "abc");
    EXPECT_EQ(0, LocateLocalCopy(other, hasher));
    EXPECT_EQ("abc", ReadBytes(InDownload()));
}

TEST_F(EntryFiles, ACopyWhoseDigestCannotBeComputedIsNeitherAcceptedNorDeleted) {
    folder.Write(L"work\\image.gho", "abc");
    hasher.Stop();
    EXPECT_EQ(1, LocateLocalCopy(entry, hasher));
    EXPECT_EQ(kLocalWorking, entry.localState);
    EXPECT_TRUE(PathExists(InDownload()));
    entry.localState = kLocalWorking;
    EXPECT_EQ(0, VerifyDownload(entry, hasher));
    EXPECT_TRUE(PathExists(InDownload()));
}

TEST_F(EntryFiles, DownloadsAreVerified) {
    const struct {
        const char* content;
        int verifyMode;
        int linkCount;
        bool catalogueDigest;
        int result;
    } cases[] = {
        {"abc", 2, 3, true, 1},
        {"message digest", 2, 3, true, 0},
        {"message digest", 2, 1, true, 0},   // the last link is checked too when the catalogue gives a digest
        {"message digest", 1, 1, false, 1},  // without one, the last link's file is taken unverified
        {"message digest", 1, 3, false, 0},
        {"message digest", 0, 3, true, 1},  // no verification
    };
    for (const auto& test : cases) {
        folder.Write(L"work\\image.gho", test.content);
        COnlinefileinfo download = entry;
        download.verifyMode = test.verifyMode;
        download.linkCount = test.linkCount;
        download.nextLink = 1;
        if (!test.catalogueDigest) download.expectedDigests = L"img:nomd5";
        download.localState = kLocalWorking;
        SCOPED_TRACE(std::string(test.content) + " mode " + std::to_string(test.verifyMode));
        EXPECT_EQ(test.result, VerifyDownload(download, hasher));
        EXPECT_EQ(test.result ? kLocalVerified : kLocalWorking, download.localState);
        EXPECT_EQ(test.result == 1, PathExists(InDownload()));
        EXPECT_EQ(test.result == 1, download.fileHandle.IsValid());
    }
    // Only an entry being downloaded is verified.
    COnlinefileinfo accepted = entry;
    accepted.localState = kLocalAccepted;
    EXPECT_EQ(1, VerifyDownload(accepted, hasher));
    EXPECT_EQ(kLocalAccepted, accepted.localState);
}

TEST_F(EntryFiles, AVerifiedDigestIsAcceptedAfterTheCatalogueChanged) {
    folder.Write(L"work\\image.gho", "abc");
    entry.localState = kLocalWorking;
    ASSERT_EQ(1, VerifyDownload(entry, hasher));
    entry.fileHandle.Reset();

    CIni cache(download + L"\\tvkmd5.ini");
    cache.SetSection(L"tvkmd5", true);
    // The cache file holds the digest encrypted, under the entry's id, followed by what identifies the
    // file it was computed for (programs that look for the digest inside the value still find it).
    const std::wstring value = DecryptText(cache.ReadString(L"img", L""), kTestKey);
    EXPECT_EQ(std::wstring(kDigestOfAbc) + L";", value.substr(0, 33));

    COnlinefileinfo byCache = ChangedEntry(1);
    EXPECT_EQ(0, LocateLocalCopy(byCache, hasher));
    EXPECT_EQ(kDigestOfAbc, byCache.actualDigest);
    byCache.fileHandle.Reset();
    // Mode 2 trusts the catalogue only.
    COnlinefileinfo strict = ChangedEntry(2);
    EXPECT_EQ(1, LocateLocalCopy(strict, hasher));
    EXPECT_FALSE(PathExists(InDownload()));
}

TEST_F(EntryFiles, TheDigestCacheIsReadFromEveryFolderAndMatchesOnlyRealDigests) {
    const auto writeCache = [&](const std::wstring& folderPath, const std::wstring& digest) {
        std::filesystem::create_directories(folderPath);
        CIni cache(folderPath + L"\\tvkmd5.ini");
        cache.SetSection(L"tvkmd5", true);
        cache.WriteString(L"img", EncryptText(digest, kTestKey));
    };
    writeCache(alt, kDigestOfAbc);
    writeCache(local, kDigestOfMessageDigest);
    COnlinefileinfo cached = ChangedEntry(1);
    cached.localDir = local;
    EXPECT_TRUE(IsCachedDigest(cached, kDigestOfAbc));
    EXPECT_TRUE(IsCachedDigest(cached, kDigestOfMessageDigest));
    EXPECT_FALSE(IsCachedDigest(cached, L"0123456789abcdef0123456789abcdef"));
    // The download folder has no cache: its place holds the id and a fallback text, which no digest
    // (and no empty digest) matches.
    EXPECT_EQ(0u, cached.cachedDigests.find(L"img"));
    EXPECT_FALSE(IsCachedDigest(cached, L""));
    EXPECT_FALSE(IsCachedDigest(cached, L"img"));

    // A cache entry that does not decrypt contributes nothing.
    COnlinefileinfo broken = ChangedEntry(1);
    CIni cache(download + L"\\tvkmd5.ini");
    cache.SetSection(L"tvkmd5", true);
    cache.WriteString(L"img", L"zz");
    std::filesystem::remove(std::filesystem::path(alt) / L"tvkmd5.ini");
    EXPECT_FALSE(IsCachedDigest(broken, kDigestOfAbc));
}

// With a SHA-256 in the catalogue it alone decides: a file whose MD5 the catalogue lists (planted)
// but whose SHA-256 differs is never accepted, neither as a download (even with the engine's MD5)
// nor as a copy on disk, in any verification mode.
TEST_F(EntryFiles, ASha256DecidesOverAMatchingMd5) {
    for (const int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        COnlinefileinfo planted = entry;
        planted.verifyMode = mode;
        planted.expectedDigests = kDigestOfAbd;  // the MD5 of the file below
        planted.expectedSha256 = kSha256OfAbc;   // but the SHA-256 of another file
        folder.Write(L"work\\image.gho", "abd");
        planted.localState = kLocalWorking;
        planted.linkCount = 1;
        planted.nextLink = 1;  // the last link
        EXPECT_EQ(0, VerifyDownload(planted, hasher, kDigestOfAbd));
        EXPECT_FALSE(PathExists(InDownload()));
        folder.Write(L"work\\image.gho", "abd");
        EXPECT_EQ(1, LocateLocalCopy(planted, hasher));
        EXPECT_FALSE(PathExists(InDownload()));

        // The right file passes, also when the engine gives its SHA-256 (then nothing is read).
        COnlinefileinfo right = planted;
        right.expectedDigests = kDigestOfAbc;
        right.localState = kLocalWorking;
        folder.Write(L"work\\image.gho", "abc");
        EXPECT_EQ(1, VerifyDownload(right, hasher));
        EXPECT_EQ(kSha256OfAbc, right.actualDigest);
        right.fileHandle.Reset();
        COnlinefileinfo byEngine = planted;
        byEngine.expectedDigests = kDigestOfAbc;
        byEngine.localState = kLocalWorking;
        hasher.ComputeSha256(folder / L"nothing");  // progress back to 0
        EXPECT_EQ(1, VerifyDownload(byEngine, hasher, kDigestOfAbc, kSha256OfAbc));
        EXPECT_EQ(0u, hasher.Done());
        byEngine.fileHandle.Reset();
        // A wrong SHA-256 from the engine is refused like a computed one.
        COnlinefileinfo wrongEngine = byEngine;
        wrongEngine.localState = kLocalWorking;
        wrongEngine.fileHandle = EntryFileHandle();
        EXPECT_EQ(0, VerifyDownload(wrongEngine, hasher, kDigestOfAbc, std::wstring(64, L'0')));
        // The MD5 stays a quick early check: an engine MD5 the catalogue does not list is refused.
        folder.Write(L"work\\image.gho", "abc");
        COnlinefileinfo early = right;
        early.localState = kLocalWorking;
        early.fileHandle = EntryFileHandle();
        EXPECT_EQ(0, VerifyDownload(early, hasher, kDigestOfMessageDigest, kSha256OfAbc));
    }
}

// From a signed catalogue, images, installer environments and dependencies are never taken
// unverified: not without a digest, not from the last link, not with verification mode 0. The extras
// (not marked) keep their own rules.
TEST_F(EntryFiles, WhatMustBeVerifiedIsNeverTakenUnverified) {
    const struct {
        int mustVerify;
        int verifyMode;
        bool catalogueDigest;
        const char* content;
        int downloaded;  // VerifyDownload on the last link
        int located;     // LocateLocalCopy: 0 accepted
    } cases[] = {
        {1, 1, false, "abc", 0, 1},
        {1, 0, false, "abc", 0, 1},
        {1, 0, true, "message digest", 0, 1},
        {1, 0, true, "abc", 1, 0},
        {1, 2, true, "abc", 1, 0},
        {0, 1, false, "abc", 1, 1},  // an extra without a digest: the last link's file is taken
        {0, 0, false, "message digest", 1, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << "mustVerify " << test.mustVerify << " mode " << test.verifyMode
                                        << " digest " << test.catalogueDigest << " " << test.content);
        COnlinefileinfo file = entry;
        file.mustVerify = test.mustVerify;
        file.verifyMode = test.verifyMode;
        if (!test.catalogueDigest) file.expectedDigests = L"img:nomd5";
        file.linkCount = 2;
        file.nextLink = 2;
        file.localState = kLocalWorking;
        folder.Write(L"work\\image.gho", test.content);
        EXPECT_EQ(test.downloaded, VerifyDownload(file, hasher));
        EXPECT_EQ(test.downloaded == 1, PathExists(InDownload()));
        file.fileHandle.Reset();
        std::filesystem::remove(download + L"\\tvkmd5.ini");
        COnlinefileinfo copy = file;
        copy.localState = kLocalNotChecked;
        copy.cachedDigests.clear();
        folder.Write(L"work\\image.gho", test.content);
        EXPECT_EQ(test.located, LocateLocalCopy(copy, hasher));
        copy.fileHandle.Reset();
    }
}

// The digest cache stands for a file only as it was verified: same size, last write time and file ID.
// An unchanged file is accepted without being read; a changed one, even of the same size, is hashed
// again (and here refused).
TEST_F(EntryFiles, TheDigestCacheRehashesAChangedFileOfTheSameSize) {
    const auto writeTime = [](const std::wstring& path) {
        UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        FILETIME time{};
        GetFileTime(file.Get(), nullptr, nullptr, &time);
        return time;
    };
    const auto setWriteTime = [](const std::wstring& path, FILETIME time) {
        UniqueHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(SetFileTime(file.Get(), nullptr, nullptr, &time));
    };
    // How the verified file is changed: its bytes in place (a later write time), or replaced by
    // another file of the same size given the old write time (another file ID).
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "written");
        std::filesystem::remove(download + L"\\tvkmd5.ini");
        for (const bool sha256 : {false, true}) {
            SCOPED_TRACE(sha256 ? "sha256" : "md5");
            COnlinefileinfo verified = entry;
            verified.verifyMode = 2;
            if (sha256) verified.expectedSha256 = kSha256OfAbc;
            verified.localState = kLocalWorking;
            folder.Write(L"work\\image.gho", "abc");
            ASSERT_EQ(1, VerifyDownload(verified, hasher));
            verified.fileHandle.Reset();

            COnlinefileinfo unchanged = verified;
            unchanged.localState = kLocalNotChecked;
            unchanged.cachedDigests.clear();
            hasher.Compute(folder / L"nothing");  // progress back to 0
            EXPECT_EQ(0, LocateLocalCopy(unchanged, hasher));
            EXPECT_EQ(0u, hasher.Total());  // taken from the cache, not read
            EXPECT_EQ(sha256 ? kSha256OfAbc : kDigestOfAbc, unchanged.actualDigest);
            unchanged.fileHandle.Reset();

            const FILETIME before = writeTime(InDownload());
            if (replaced) {
                const std::wstring other = folder.Write(L"other.gho", "abd");
                setWriteTime(other, before);
                ASSERT_TRUE(MoveFileExW(other.c_str(), InDownload().c_str(), MOVEFILE_REPLACE_EXISTING));
            } else {
                UniqueHandle file(CreateFileW(InDownload().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
                DWORD written = 0;
                ASSERT_TRUE(WriteFile(file.Get(), "abd", 3, &written, nullptr));
                FILETIME later = before;
                later.dwHighDateTime += 1;
                ASSERT_TRUE(SetFileTime(file.Get(), nullptr, nullptr, &later));
            }
            ASSERT_EQ(3u, FileSize(InDownload()));
            COnlinefileinfo changed = verified;
            changed.localState = kLocalNotChecked;
            changed.cachedDigests.clear();
            EXPECT_EQ(1, LocateLocalCopy(changed, hasher));
            EXPECT_EQ(3u, hasher.Total());  // read again
            EXPECT_FALSE(PathExists(InDownload()));
        }
    }
}

TEST_F(EntryFiles, OnlyTheRecordThatOpenedTheFileHoldsItsHandle) {
    folder.Write(L"work\\image.gho", "abc");
    OpenEntryFile(entry);
    ASSERT_TRUE(entry.fileHandle.IsValid());
    const HANDLE handle = entry.fileHandle.Get();
    OpenEntryFile(entry);  // opened once
    EXPECT_EQ(handle, entry.fileHandle.Get());
    // Others may read the file, nobody may delete it while it is held.
    EXPECT_EQ("abc", ReadBytes(InDownload()));
    EXPECT_FALSE(DeleteFileW(InDownload().c_str()));

    const COnlinefileinfo copy = entry;
    EXPECT_FALSE(copy.fileHandle.IsValid());
    COnlinefileinfo moved = std::move(entry);
    EXPECT_EQ(handle, moved.fileHandle.Get());
    moved = COnlinefileinfo{};
    EXPECT_TRUE(DeleteFileW(InDownload().c_str()));
}

TEST_F(EntryFiles, LinksThatCannotBeResolvedKeepTheCatalogueAddress) {
    // Nothing listens on port 1.
    for (const int kind : {kLinkPlain, kLinkRedirect, kLinkSharePage}) {
        const CFileLinkInfo link{kind, L"http://127.0.0.1:1/pan/lk/abc"};
        EXPECT_EQ(link.url, ResolveLink(link)) << kind;
    }
}

}  // namespace
