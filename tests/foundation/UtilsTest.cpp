#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "foundation/FileUtils.h"
#include "framework/TextConvert.h"
#include "foundation/Md5.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/ProcessUtils.h"
#include "foundation/TextUtils.h"
#include "framework/Handles.h"
#include "machine/SimulatedMachine.h"
#include "tests/harness/GuiTest.h"
#include "texts/foundation_texts.h"

namespace {

std::string PatternBytes(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7) % 251);
    return bytes;
}

std::wstring Helper() { return gui_test::BesideTestProgram(L"child_helper.exe"); }

// --- Checked copy and move -------------------------------------------------------------------------

class FileUtilities : public ::testing::Test {
protected:
    TempFolder folder;
};

TEST_F(FileUtilities, CopyIntoAnExistingFolderUsesTheSourceName) {
    const std::wstring source = folder.Write(L"src\\image.wim", "image");
    std::filesystem::create_directories(folder / L"target");
    EXPECT_NE(0, CopyFileChecked(source, folder / L"target", false));
    EXPECT_EQ("image", ReadBytes(folder / L"target\\image.wim"));
    EXPECT_EQ("image", ReadBytes(source));
}

TEST_F(FileUtilities, CopyRefusesAnExistingTargetWithoutTouchingIt) {
    const std::wstring source = folder.Write(L"a.txt", "new");
    const std::wstring target = folder.Write(L"b.txt", "old");
    EXPECT_EQ(kCopyTargetExists, CopyFileChecked(source, target, true));
    EXPECT_EQ("old", ReadBytes(target));
    EXPECT_EQ("new", ReadBytes(source));
    EXPECT_NE(0, CopyFileChecked(source, target, false));
    EXPECT_EQ("new", ReadBytes(target));
}

// Whole-file writes: what each mode does to a file that is there; a refused write leaves that file as it was.
TEST_F(FileUtilities, WholeFileWritesReplaceOrRefuseWithoutTouchingWhatIsThere) {
    const std::wstring fresh = folder / L"fresh.bin";
    ASSERT_TRUE(WriteWholeFile(fresh, PatternBytes(70000), WholeFileMode::kNewOnly));
    EXPECT_EQ(PatternBytes(70000), ReadBytes(fresh));

    const std::wstring existing = folder.Write(L"existing.txt", "old contents");
    EXPECT_FALSE(WriteWholeFile(existing, "new", WholeFileMode::kNewOnly));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());
    EXPECT_EQ("old contents", ReadBytes(existing));
    ASSERT_TRUE(WriteWholeFile(existing, "new"));
    EXPECT_EQ("new", ReadBytes(existing));  // replaced, not written over the start of the old bytes
    ASSERT_TRUE(WriteWholeFile(existing, ""));
    EXPECT_EQ("", ReadBytes(existing));

    EXPECT_FALSE(WriteWholeFile(folder / L"no-such-folder\\file.txt", "x"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
}

// A copy stopped between its pieces: nothing of it stays, a file that was there before is untouched,
// and a copy nobody stops is whole.
TEST_F(FileUtilities, AStoppableCopyStopsBetweenPiecesAndLeavesNoPartialFile) {
    const std::string bytes(8 << 20, 'p');
    const std::wstring source = folder.Write(L"pe.wim", bytes);
    const struct {
        const char* name;
        std::uint64_t stopAfter;  // stop once this many bytes are done (0: before the first piece)
        bool stops;
    } cases[] = {
        {"before the first piece", 0, true},
        {"in the middle", 1, true},
        {"never", ~0ull, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring target = folder / L"stick\\boot\\pe.wim";
        std::filesystem::create_directories(folder / L"stick\\boot");
        DeleteFileW(target.c_str());
        std::uint64_t lastDone = 0, total = 0;
        bool reachedStop = false;
        const StoppableCopyResult result = CopyNewFileStoppable(source, target, [&](std::uint64_t all, std::uint64_t done) {
            total = all;
            lastDone = done;
            reachedStop = done >= c.stopAfter;
            return !reachedStop;
        });
        EXPECT_EQ(c.stops ? StoppableCopyResult::Stopped : StoppableCopyResult::Done, result);
        EXPECT_EQ(bytes.size(), total);
        if (c.stops) {
            EXPECT_FALSE(PathExists(target)) << "a partial file stayed behind";
            if (c.stopAfter > 0) {
                EXPECT_LT(lastDone, bytes.size()) << "the copy was not stopped in the middle";
            }
        } else {
            EXPECT_EQ(bytes, ReadBytes(target));
        }
    }
    const std::wstring old = folder.Write(L"old.wim", "old");
    EXPECT_EQ(StoppableCopyResult::TargetExists, CopyNewFileStoppable(source, old, {}));
    EXPECT_EQ(StoppableCopyResult::Stopped, CopyNewFileStoppable(source, old + L".new", [](auto, auto) { return false; }));
    EXPECT_EQ("old", ReadBytes(old));
    EXPECT_EQ(StoppableCopyResult::Failed, CopyNewFileStoppable(folder / L"missing.wim", folder / L"x.wim", {}));
    EXPECT_FALSE(PathExists(folder / L"x.wim"));
}

TEST_F(FileUtilities, CopyAndMoveReportTheirErrors) {
    const std::wstring file = folder.Write(L"a.txt", "x");
    folder.Write(L"blocker", "a file where a folder should be");
    std::filesystem::create_directories(folder / L"dir");
    const struct {
        std::wstring source, target;
        int expected;
    } cases[] = {
        {folder / L"missing.txt", folder / L"t.txt", kCopySourceMissing},
        {folder / L"dir", folder / L"t.txt", kCopySourceIsFolder},
        {file, folder / L"blocker\\sub\\t.txt", kCopyTargetFolderMissing},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, CopyFileChecked(c.source, c.target, false)) << c.source;
        EXPECT_EQ(c.expected, MoveFileChecked(c.source, c.target)) << c.source;
    }
    EXPECT_EQ("x", ReadBytes(file));
}

TEST_F(FileUtilities, CopyAndMoveCreateMissingFolders) {
    const std::wstring source = folder.Write(L"a.txt", "data");
    EXPECT_NE(0, CopyFileChecked(source, folder / L"new\\deeper\\copy.txt", true));
    EXPECT_EQ("data", ReadBytes(folder / L"new\\deeper\\copy.txt"));
    EXPECT_NE(0, MoveFileChecked(source, folder / L"moved\\a.txt"));
    EXPECT_EQ("data", ReadBytes(folder / L"moved\\a.txt"));
    EXPECT_FALSE(PathExists(source));
}

TEST_F(FileUtilities, MoveReplacesAnExistingTarget) {
    const std::wstring source = folder.Write(L"a.txt", "new");
    const std::wstring target = folder.Write(L"b.txt", "old");
    EXPECT_NE(0, MoveFileChecked(source, target));
    EXPECT_EQ("new", ReadBytes(target));
    EXPECT_FALSE(PathExists(source));
}

// --- Deleting ---------------------------------------------------------------------------------------

TEST_F(FileUtilities, DeleteFileForcedRemovesReadOnlyFiles) {
    const std::wstring file = folder.Write(L"ro.txt", "x");
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(DeleteFileForced(file));
    EXPECT_FALSE(PathExists(file));
    EXPECT_TRUE(DeleteFileForced(folder / L"never-there.txt"));
    EXPECT_FALSE(DeleteFileForced(folder.Path()));
    EXPECT_TRUE(IsFolder(folder.Path()));
    EXPECT_FALSE(DeleteFileForced(L""));
}

TEST_F(FileUtilities, DeleteTreeRemovesEverythingBelow) {
    const std::wstring tree = folder / L"tree";
    folder.Write(L"tree\\a.txt", "a");
    const std::wstring readOnly = folder.Write(L"tree\\sub\\ro.txt", "b");
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
    folder.Write(L"tree\\sub\\deeper\\c.txt", "c");
    std::filesystem::create_directories(folder / L"tree\\empty");
    const std::wstring outside = folder.Write(L"outside.txt", "keep");
    EXPECT_TRUE(DeleteTree(tree + L"\\"));
    EXPECT_FALSE(PathExists(tree));
    EXPECT_EQ("keep", ReadBytes(outside));
}

TEST_F(FileUtilities, FolderLinksAreNeitherFollowedNorEmptied) {
    // One tree with a link out of it, one with a link back to itself (each on its own: a delete that
    // followed the loop would fail before it reached the other link).
    const std::wstring keep = folder.Write(L"elsewhere\\keep.txt", "keep");
    folder.Write(L"tree\\a.txt", "a");
    folder.Write(L"circle\\b.txt", "b");
    FolderLink outward(folder / L"tree\\outward", folder / L"elsewhere");
    FolderLink loop(folder / L"circle\\loop", folder / L"circle");
    ASSERT_TRUE(outward.Made());
    ASSERT_TRUE(loop.Made());
    for (const auto& [tree, only] : {std::pair{L"tree", L"tree\\a.txt"}, std::pair{L"circle", L"circle\\b.txt"}}) {
        std::vector<_File_PATH_INFO> files;
        FindFilesRecursive(folder / tree, files);
        ASSERT_EQ(1u, files.size()) << WideToUtf8(tree);
        EXPECT_EQ(folder / only, files[0].path);
    }
    if (RunsUnderWine()) {
        // Wine cannot remove a Unix link with RemoveDirectoryW (it answers for the folder the link
        // points to): the tree stays, with its link, and so does everything the link points to.
        EXPECT_FALSE(DeleteTree(folder / L"tree"));
        EXPECT_TRUE(outward.Made());
    } else {
        EXPECT_TRUE(DeleteTree(folder / L"tree"));
        EXPECT_FALSE(PathExists(folder / L"tree"));
    }
    EXPECT_EQ("keep", ReadBytes(keep));
    EXPECT_TRUE(loop.Remove());
    EXPECT_TRUE(outward.Remove());
}

TEST_F(FileUtilities, DeleteTreeOnAFileDeletesNothing) {
    const std::wstring file = folder.Write(L"a.txt", "a");
    EXPECT_FALSE(DeleteTree(file));
    EXPECT_EQ("a", ReadBytes(file));
    EXPECT_FALSE(DeleteTree(folder / L"missing"));
    EXPECT_FALSE(DeleteTree(L""));
}

// --- Listing, sizes, versions -----------------------------------------------------------------------

TEST_F(FileUtilities, FindFilesRecursiveListsFilesWithSizes) {
    folder.Write(L"a.txt", "12345");
    folder.Write(L"sub\\b.bin", std::string(70000, 'b'));
    folder.Write(L"sub\\deeper\\c", "");
    std::filesystem::create_directories(folder / L"empty");
    std::vector<_File_PATH_INFO> files{{L"kept", 1}};
    FindFilesRecursive(folder.Path(), files);
    ASSERT_EQ(4u, files.size());
    EXPECT_EQ(L"kept", files[0].path);
    std::set<std::pair<std::wstring, std::uint64_t>> found;
    for (std::size_t i = 1; i < files.size(); ++i) found.insert({files[i].path, files[i].size});
    EXPECT_EQ((std::set<std::pair<std::wstring, std::uint64_t>>{{folder / L"a.txt", 5},
                                                                {folder / L"sub\\b.bin", 70000},
                                                                {folder / L"sub\\deeper\\c", 0}}),
              found);
}

TEST(PlainFileNames, OnlyANameForOneFileInItsFolderPasses) {
    const struct {
        const wchar_t* name;
        FileNameProblem problem;
    } cases[] = {
        {L"win10x64.gho", FileNameProblem::kNone},
        {L"系统 镜像.wim", FileNameProblem::kNone},
        {L".hidden", FileNameProblem::kNone},
        {L"a..b.7z", FileNameProblem::kNone},
        {L"console.gho", FileNameProblem::kNone},  // only the device name itself is one
        {L"COM10.gho", FileNameProblem::kNone},
        {L"", FileNameProblem::kEmpty},
        {L".", FileNameProblem::kDotName},
        {L"..", FileNameProblem::kDotName},
        {L"..\\canary.txt", FileNameProblem::kSeparator},
        {L"../canary.txt", FileNameProblem::kSeparator},
        {L"sub\\image.gho", FileNameProblem::kSeparator},
        {L"\\\\server\\share\\x", FileNameProblem::kSeparator},
        {L"C:canary.txt", FileNameProblem::kColon},
        {L"image.gho:stream", FileNameProblem::kColon},
        {L"NUL", FileNameProblem::kDevice},
        {L"nul.txt", FileNameProblem::kDevice},
        {L"Con", FileNameProblem::kDevice},
        {L"aux .gho", FileNameProblem::kDevice},
        {L"COM1", FileNameProblem::kDevice},
        {L"lpt9.wim", FileNameProblem::kDevice},
        {L"COM\u00b9.gho", FileNameProblem::kDevice},
        {L"CONOUT$", FileNameProblem::kDevice},
        {L"image.gho.", FileNameProblem::kTrailingDotOrSpace},
        {L"image.gho ", FileNameProblem::kTrailingDotOrSpace},
        {L"...", FileNameProblem::kTrailingDotOrSpace},
        {L"a?.gho", FileNameProblem::kBadCharacter},
        {L"a*.gho", FileNameProblem::kBadCharacter},
        {L"a<b>.gho", FileNameProblem::kBadCharacter},
        {L"a|b", FileNameProblem::kBadCharacter},
        {L"a\"b", FileNameProblem::kBadCharacter},
        {L"tab\there", FileNameProblem::kBadCharacter},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(c.problem), static_cast<int>(PlainFileNameProblem(c.name))) << WideToUtf8(c.name);
        EXPECT_EQ(c.problem == FileNameProblem::kNone, IsPlainFileName(c.name)) << WideToUtf8(c.name);
    }
    EXPECT_EQ(FileNameProblem::kNone, PlainFileNameProblem(std::wstring(255, L'a')));
    EXPECT_EQ(FileNameProblem::kTooLong, PlainFileNameProblem(std::wstring(256, L'a')));
}

TEST_F(FileUtilities, ParentFolderAndFileSize) {
    EXPECT_EQ(L"C:\\a\\b", ParentFolder(L"C:\\a\\b\\c.txt"));
    EXPECT_EQ(L"C:\\", ParentFolder(L"C:\\a"));
    EXPECT_EQ(70000u, FileSize(folder.Write(L"s.bin", std::string(70000, 's'))));
    EXPECT_EQ(0u, FileSize(folder / L"missing"));
}

TEST_F(FileUtilities, FileVersionTextReadsTheProductVersion) {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring version = FileVersionText(std::wstring(system) + L"\\kernel32.dll");
    int numbers[4] = {};
    ASSERT_EQ(4, swscanf(version.c_str(), L"%d.%d.%d.%d", &numbers[0], &numbers[1], &numbers[2], &numbers[3]))
        << version;
    EXPECT_NE(L"0.0.0.0", version);
    EXPECT_EQ(L"0.0.0.0", FileVersionText(folder.Write(L"plain.txt", "no resource")));
    EXPECT_EQ(L"0.0.0.0", FileVersionText(folder / L"missing.dll"));
    EXPECT_EQ(L"0.0.0.0", FileVersionText(folder.Path()));
}

// --- MD5 ---------------------------------------------------------------------------------------------

TEST(Md5, MatchesTheReferenceVectors) {
    const struct {
        std::string input;
        const wchar_t* digest;
    } cases[] = {
        {"", L"d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", L"900150983cd24fb0d6963f7d28e17f72"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         L"57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(1000000, 'a'), L"7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto& c : cases) {
        Md5 whole;
        whole.Update(c.input.data(), c.input.size());
        EXPECT_EQ(c.digest, whole.FinishHex());
        // Pieces of awkward sizes give the same digest.
        Md5 pieces;
        for (std::size_t offset = 0, step = 1; offset < c.input.size(); offset += step, step = step * 3 % 127 + 1) {
            pieces.Update(c.input.data() + offset, std::min(step, c.input.size() - offset));
        }
        EXPECT_EQ(c.digest, pieces.FinishHex());
    }
}

TEST_F(FileUtilities, FileMd5HexHashesWholeFilesAcrossBlocks) {
    const struct {
        std::size_t size;
        const wchar_t* digest;
    } cases[] = {
        {0, L"d41d8cd98f00b204e9800998ecf8427e"},
        {100000, L"c260642229888763c0fa2a4843f50a36"},
        {3 * 1048576 + 5, L"1b0de8d13c56ff757e754b579131c143"},
    };
    for (const auto& c : cases) {
        const std::wstring file = folder.Write(L"f" + std::to_wstring(c.size), PatternBytes(c.size));
        EXPECT_EQ(c.digest, FileMd5Hex(file)) << c.size;
    }
    EXPECT_EQ(L"", FileMd5Hex(folder / L"missing"));
}

// --- Processes ---------------------------------------------------------------------------------------

TEST_F(FileUtilities, RunAndWaitReturnsTheExitCode) {
    EXPECT_EQ(0, RunAndWait(Helper(), L"exit 0", false));
    EXPECT_EQ(7, RunAndWait(Helper(), L"exit 7", false));
    EXPECT_EQ(kRunNotStarted, RunAndWait(folder / L"missing.exe", L"", false));
    // A program path with a space.
    const std::wstring spaced = folder / L"with space\\child helper.exe";
    std::filesystem::create_directories(folder / L"with space");
    ASSERT_TRUE(CopyFileW(Helper().c_str(), spaced.c_str(), FALSE));
    EXPECT_EQ(3, RunAndWait(spaced, L"exit 3", true));
}

TEST_F(FileUtilities, RunAndWaitEndsAProgramPastItsTimeOutWithTheProgramsItStarted) {
    // The program starts a child that holds on for a minute, and waits for a minute itself. Past the
    // time-out both are ended, and ended already when the call returns: a retry never meets them.
    const std::wstring marker = folder / L"held.txt";
    EXPECT_EQ(kRunTimedOut, RunAndWait(Helper(), L"spawn \"" + marker + L"\"", false, 15000));
    const std::string id = ReadBytes(marker);
    ASSERT_FALSE(id.empty()) << "the child did not start before the time-out";
    UniqueHandle child(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(id))));
    // A process that is gone entirely cannot be opened; one that is still there must have ended.
    if (child) {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child.Get(), 0));
    }
}

TEST_F(FileUtilities, RunCaptureOutputReturnsExactlyTheBytesWritten) {
    const std::wstring line = L"\"" + Helper() + L"\" chunks 4000 5";
    EXPECT_EQ(std::wstring(4000, L'A') + L"bbbbb", RunCaptureOutput(line));
    EXPECT_EQ(std::wstring(9000, L'A') + L"b", RunCaptureOutput(L"\"" + Helper() + L"\" chunks 9000 1"));
    EXPECT_EQ(L"out\nerr\n", RunCaptureOutput(L"\"" + Helper() + L"\" both"));
    EXPECT_EQ(RevealLiteralW(lit::UtilStartFailedText), RunCaptureOutput(L"\"" + (folder / L"missing.exe") + L"\""));
}

TEST_F(FileUtilities, LaunchHiddenStartsInTheProgramsFolder) {
    const std::wstring marker = folder / L"cwd.txt";
    EXPECT_EQ(kLaunchStarted, LaunchHidden(Helper(), L"cwd \"" + marker + L"\""));
    // The helper may still hold its file open when it is first seen: read it again until it is whole.
    std::wstring folderSeen;
    for (int i = 0; i < 100; ++i) {
        const std::string bytes = ReadBytes(marker);
        folderSeen.assign(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
        if (_wcsicmp(ParentFolder(Helper()).c_str(), folderSeen.c_str()) == 0) break;
        Sleep(50);
    }
    EXPECT_EQ(0, _wcsicmp(ParentFolder(Helper()).c_str(), folderSeen.c_str())) << folderSeen;
    EXPECT_EQ(kLaunchFailed, LaunchHidden(folder / L"missing.exe", L""));
}

// Whether the token holds a privilege, asked of the token itself.
bool TokenHolds(const wchar_t* name, bool* enabled) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    UniqueHandle owned(token);
    LUID wanted{};
    if (!LookupPrivilegeValueW(nullptr, name, &wanted)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) return false;
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES& entry = privileges->Privileges[i];
        if (entry.Luid.LowPart == wanted.LowPart && entry.Luid.HighPart == wanted.HighPart) {
            *enabled = (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
            return true;
        }
    }
    return false;
}

TEST(Privileges, EnablePrivilegeSucceedsOnlyForAPrivilegeTheTokenHolds) {
    struct Case {
        const wchar_t* name;
        bool held;  // an administrator's token holds it; only the system's creates tokens
    };
    const Case cases[] = {
        {L"SeShutdownPrivilege", true},
        {L"SeCreateTokenPrivilege", false},
        {L"SeNoSuchPrivilege", false},
    };
    for (const Case& c : cases) {
        bool enabled = false;
        ASSERT_EQ(c.held, TokenHolds(c.name, &enabled)) << c.name;  // the case table matches this token
        EXPECT_EQ(c.held, EnablePrivilege(GetCurrentProcess(), c.name) != FALSE) << c.name;
        enabled = false;
        EXPECT_EQ(c.held, TokenHolds(c.name, &enabled) && enabled) << c.name;
    }
}

TEST(SimulatedMachineRestart, RecordsEachRequest) {
    TempFolder folder;
    SimulatedMachine machine(folder / L"machine-record.txt");
    EXPECT_TRUE(machine.RestartComputer());
    EXPECT_TRUE(machine.RestartComputer());
    EXPECT_EQ("restart\r\nrestart\r\n", ReadBytes(folder / L"machine-record.txt"));
    // A record that cannot be written is a restart that did not happen.
    SimulatedMachine nowhere(folder / L"no\\such\\folder\\record.txt");
    EXPECT_FALSE(nowhere.RestartComputer());
}

// --- Text ------------------------------------------------------------------------------------------

TEST(TextUtilities, RandomNamesAreTenLettersAndDigitsAndDiffer) {
    std::set<std::wstring> names;
    for (int i = 0; i < 200; ++i) {
        const std::wstring name = RandomName();
        ASSERT_EQ(10u, name.size());
        EXPECT_EQ(std::wstring::npos, name.find_first_not_of(
                                          L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"));
        names.insert(name);
    }
    EXPECT_EQ(200u, names.size());
    wchar_t buffer[11];
    RandomName(buffer);
    EXPECT_EQ(10u, wcslen(buffer));
}

TEST(TextUtilities, RandomNamesFromSeveralThreadsDiffer) {
    std::vector<std::wstring> perThread[4];
    std::vector<std::thread> threads;
    for (auto& names : perThread) {
        threads.emplace_back([&names] {
            for (int i = 0; i < 250; ++i) names.push_back(RandomName());
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::wstring> all;
    for (const auto& names : perThread) all.insert(names.begin(), names.end());
    EXPECT_EQ(1000u, all.size());
}

TEST(TextUtilities, CompareVersionsComparesNumbers) {
    const struct {
        const wchar_t* first;
        const wchar_t* second;
        int expected;
    } cases[] = {
        {L"1.2.3", L"1.2.3.0", 0},      {L"1.2.3.10", L"1.2.3.9", 1}, {L"1.2.3.9", L"1.2.3.10", -1},
        {L"2.0.0.0", L"1.9.9.9", 1},    {L"1.0.0.1", L"1.0.0.1", 0},  {L"", L"0.0.0.0", 0},
        {L"abc", L"0.0.0.1", -1},       {nullptr, L"1.0.0.0", -2},    {L"1.0.0.0", nullptr, -2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, CompareVersions(c.first, c.second))
            << (c.first ? c.first : L"null") << L" vs " << (c.second ? c.second : L"null");
    }
}

TEST(TextUtilities, FormatDurationDropsWholeDays) {
    EXPECT_EQ(L"01:01:01", FormatDuration(86400 + 3600 + 60 + 1));
    EXPECT_EQ(L"00:00:00", FormatDuration(0));
    EXPECT_EQ(L"23:59:59", FormatDuration(86399));
    EXPECT_EQ(L"00:00:00", FormatDuration(86400 * 3));
}

TEST(TextUtilities, FormatSizeStepsAt1024) {
    const struct {
        std::uint64_t bytes;
        const wchar_t* text;
    } cases[] = {
        {0, L"0.0 bytes"},
        {1023, L"1023.0 bytes"},
        {1024, L"1.0 KB"},
        {1536, L"1.5 KB"},
        {10ull << 30, L"10.0 GB"},
        {1ull << 40, L"1.00 TB"},
        {~0ull, L"16.00 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, FormatSize(c.bytes)) << c.bytes;
}

TEST(TextUtilities, SplitByCharKeepsEmptyPartsButNoTrailingOne) {
    std::vector<std::wstring> parts{L"old"};
    SplitByChar(L"a,,b,", L',', parts);
    EXPECT_EQ((std::vector<std::wstring>{L"a", L"", L"b"}), parts);
    SplitByChar(L",x", L',', parts);
    EXPECT_EQ((std::vector<std::wstring>{L"", L"x"}), parts);
    SplitByChar(L"", L',', parts);
    EXPECT_TRUE(parts.empty());
    SplitByChar(L"single", L',', parts);
    EXPECT_EQ((std::vector<std::wstring>{L"single"}), parts);
}

TEST(TextUtilities, SplitTokensSkipsRunsOfSeparators) {
    std::vector<std::wstring> parts{L"old"};
    SplitTokens(L"  a b;;c ; ", L" ;", parts);
    EXPECT_EQ((std::vector<std::wstring>{L"a", L"b", L"c"}), parts);
    SplitTokens(L";;;", L";", parts);
    EXPECT_TRUE(parts.empty());
}

TEST(TextUtilities, IsUtf8TextNeedsWellFormedNonAsciiText) {
    const struct {
        std::string bytes;
        bool expected;
    } cases[] = {
        {"", false},
        {"plain ascii", false},
        {"\xE4\xB8\xAD\xE6\x96\x87", true},
        {"\xE4\xB8\xAD\xE6\x96", false},  // the last sequence is cut off
        {"\xB8\xAD", false},              // starts with continuation bytes
        {"\xD6\xD0\xCE\xC4", false},      // code page 936
        {"a\xC3\xA9z", true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, IsUtf8Text(c.bytes.data(), c.bytes.size())) << c.bytes;
}

}  // namespace
