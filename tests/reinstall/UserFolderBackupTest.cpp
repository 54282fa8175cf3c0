// Saving a user folder: the tree is reproduced, an earlier copy overwritten, the manifest lists each
// file's relative path, size and MD5 and matches the copies, and a file that cannot be read (held
// open without sharing by another program) is listed with its reason instead of being lost silently.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/FileUtils.h"
#include "reinstall/UserFolderBackup.h"
#include "tests/foundation/TempFolder.h"

namespace {

// One progress report as the callback receives it: the phase, the file's number within that phase
// and the phase's file count.
struct Step {
    BackupPhase phase;
    std::size_t number, count;
};

// Saves folder\Desktop into folder\saved\桌面, appending each progress report to `steps` when one is
// given; the last callable always returns false.
FolderBackupResult Backup(const TempFolder& folder, std::vector<Step>* steps = nullptr) {
    return BackupFolderWithManifest(folder / L"Desktop", folder / L"saved\\桌面",
                                    [steps](BackupPhase phase, std::size_t number, std::size_t count) {
                                        if (steps) steps->push_back({phase, number, count});
                                    },
                                    [] { return false; });
}

TEST(UserFolderBackup, ReproducesTheTreeOverwritesAnEarlierCopyAndMatchesItsManifest) {
    TempFolder folder;
    folder.Write(L"Desktop\\a.txt", "alpha");
    // A 70000-byte file under names with spaces and non-ASCII characters.
    folder.Write(L"Desktop\\子 文件夹\\照片 1.jpg", std::string(70000, 'p'));
    // A zero-length file two folders deep: the intermediate folders must be made and an empty copy
    // still counts as verified.
    folder.Write(L"Desktop\\deep\\er\\empty.txt", "");
    // The old copy is longer than "alpha", so the check below fails if the overwrite keeps any of
    // its trailing bytes.
    folder.Write(L"saved\\桌面\\a.txt", "an old copy that is longer");

    std::vector<Step> steps;
    const FolderBackupResult result = Backup(folder, &steps);
    EXPECT_EQ(result.files, 3u);
    EXPECT_EQ(result.verified, 3u);
    EXPECT_TRUE(result.problems.empty());
    EXPECT_EQ(ReadBytes(folder / L"saved\\桌面\\a.txt"), "alpha");
    EXPECT_EQ(ReadBytes(folder / L"saved\\桌面\\子 文件夹\\照片 1.jpg"), std::string(70000, 'p'));
    EXPECT_EQ(ReadBytes(folder / L"saved\\桌面\\deep\\er\\empty.txt"), "");

    // The counter runs 1/3, 2/3, 3/3 while copying, then again while checking.
    ASSERT_EQ(steps.size(), 6u);
    // Reports 0..2 must count 1, 2, 3 of 3 while copying; reports 3..5 are checked only for their
    // phase.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(steps[i].phase, BackupPhase::Copying);
        EXPECT_EQ(steps[i].number, i + 1);
        EXPECT_EQ(steps[i].count, 3u);
        EXPECT_EQ(steps[i + 3].phase, BackupPhase::Checking);
    }

    std::vector<ManifestEntry> entries;
    ASSERT_TRUE(ReadBackupManifest(result.manifestPath, entries));
    ASSERT_EQ(entries.size(), 3u);
    bool photoSeen = false;
    for (const ManifestEntry& entry : entries) {
        // Each recorded size is compared with the copy; the MD5 is checked for the photo alone,
        // against its source.
        EXPECT_EQ(entry.size, ReadBytes(folder / (L"saved\\桌面" + entry.relativePath)).size());
        if (entry.relativePath == L"\\子 文件夹\\照片 1.jpg") {
            photoSeen = true;
            EXPECT_EQ(entry.md5, FileMd5Hex(folder / L"Desktop\\子 文件夹\\照片 1.jpg"));
        }
    }
    EXPECT_TRUE(photoSeen);
    // With no problems, no list of unsaved files is written beside the copy.
    EXPECT_FALSE(PathExists(folder / L"saved\\桌面.failed.txt"));
}

TEST(UserFolderBackup, ALockedFileIsListedWithItsReasonAndTheRestIsSaved) {
    TempFolder folder;
    folder.Write(L"Desktop\\free.txt", "free");
    const std::wstring lockedPath = folder.Write(L"Desktop\\locked.docx", "in use");
    // Share mode 0 keeps every other open from succeeding until the handle is closed after the
    // backup.
    HANDLE locked = CreateFileW(lockedPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    const FolderBackupResult result = Backup(folder);
    CloseHandle(locked);

    // Both files are counted, but only the unlocked one is copied and verified: 2 against 1.
    EXPECT_EQ(result.files, 2u);
    EXPECT_EQ(result.verified, 1u);
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_EQ(result.problems[0].relativePath, L"\\locked.docx");
    EXPECT_FALSE(result.problems[0].reason.empty());
    EXPECT_EQ(ReadBytes(folder / L"saved\\桌面\\free.txt"), "free");
    // The list of what was not saved stands beside the copies, and the manifest holds what was.
    const std::string list = ReadBytes(folder / L"saved\\桌面.failed.txt");
    EXPECT_NE(list.find("locked.docx"), std::string::npos) << list;
    std::vector<ManifestEntry> entries;
    ASSERT_TRUE(ReadBackupManifest(result.manifestPath, entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].relativePath, L"\\free.txt");
}

TEST(UserFolderBackup, AManifestIsRecognisedOnlyByItsHeader) {
    TempFolder folder;
    std::vector<ManifestEntry> entries;
    // A tab-separated line that looks like an entry is still refused without the header, and a
    // missing file is refused too.
    EXPECT_FALSE(ReadBackupManifest(folder.Write(L"other.txt", "a\t1\tb\r\n"), entries));
    EXPECT_FALSE(ReadBackupManifest(folder / L"missing.txt", entries));
}

}  // namespace
