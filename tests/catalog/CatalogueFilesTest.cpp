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

    // The cache file holds the digest encrypted, under the entry's id.
    CIni cache(download + L"\\tvkmd5.ini");
    cache.SetSection(L"tvkmd5", true);
    EXPECT_EQ(kDigestOfAbc, DecryptText(cache.ReadString(L"img", L""), kTestKey));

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
