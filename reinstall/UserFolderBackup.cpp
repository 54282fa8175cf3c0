/*
 * Saves one folder tree by walking it, copying each file found, listing each copy's relative path,
 * size and MD5 in a manifest, then reading that manifest back and checking every copy against it.
 * FolderWalk gathers the files and the walk's problems first; BackupFolderWithManifest then
 * copies, writes the manifest with WriteUtf8File, reads it back with ReadBackupManifest and
 * compares sizes and digests. Every problem, whether from the walk, the copy, the digest or the
 * check, ends up in the result and in a list beside the manifest. A stop request is polled before
 * each folder, each copy and each check, and ends the backup at once.
 */
#include "reinstall/UserFolderBackup.h"

#include <windows.h>

#include <cstdarg>
#include <cwchar>
#include <set>

#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/TextUtils.h"
#include "framework/Handles.h"
#include "framework/TextConvert.h"
#include "machine/Machine.h"
#include "texts/handoff_texts.h"

namespace {

// Every text for the user is kept as a protected literal and revealed as wide text only when it is
// used.
std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

// Why a copy failed, in the user's words.
std::wstring ReasonOf(DWORD error) {
    // Related errors share one reason; any code not listed here keeps its number in the formatted
    // general reason.
    switch (error) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return Text(lit::BackupReasonInUse);
        case ERROR_ACCESS_DENIED: return Text(lit::BackupReasonDenied);
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: return Text(lit::BackupReasonPath);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return Text(lit::BackupReasonDiskFull);
        default: return FormatLiteralW(lit::BackupReasonError, error);
    }
}

// Creates every missing folder of `folder` (in long form).
bool CreateFolderChain(const std::wstring& folder) {
    // Climbs from the deepest missing folder to the first one that exists, then creates the chain
    // downwards; a folder made by someone else meanwhile still counts as made.
    if (IsFolder(folder)) return true;
    const std::size_t slash = folder.find_last_of(L'\\');
    // The climb stops inside the "\\?\" prefix: in "\\?\C:" the last backslash is at position 3,
    // so running out of parts reports failure instead of creating prefix pieces.
    if (slash == std::wstring::npos || slash < 4) return false;
    if (!CreateFolderChain(folder.substr(0, slash))) return false;
    return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Copies one file over an earlier copy (whatever its attributes); the Windows error when it fails.
DWORD CopyOneFile(const std::wstring& source, const std::wstring& target) {
    const std::size_t slash = target.find_last_of(L'\\');
    if (slash != std::wstring::npos && !CreateFolderChain(target.substr(0, slash))) {
        const DWORD error = GetLastError();
        // CreateFolderChain can fail without any Windows call that sets an error, so ERROR_SUCCESS
        // is replaced here and a failure never reads as success.
        return error == ERROR_SUCCESS ? ERROR_PATH_NOT_FOUND : error;
    }
    const DWORD attributes = GetFileAttributesW(target.c_str());
    // CopyFileW refuses to overwrite a read-only or hidden target, so an earlier copy with such
    // attributes is reset to normal first.
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (CopyFileW(source.c_str(), target.c_str(), FALSE)) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    // The same rule applies here: a failed copy always returns a nonzero code.
    return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
}

// Size of a file (in long form); false when it cannot be examined.
bool SizeOf(const std::wstring& path, std::uint64_t& size) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    // The two halves form one 64-bit size: a high part of 1 and a low part of 5 give 4294967301.
    size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

// Writes UTF-8 text with a byte-order mark (Notepad opens it as it is); false on failure.
bool WriteUtf8File(const std::wstring& path, const std::wstring& text) {
    // CREATE_ALWAYS replaces an earlier file, and a share mode of 0 keeps other readers out while
    // it is written.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    const std::string bytes = "\xEF\xBB\xBF" + WideToUtf8(text);
    DWORD written = 0;
    // A short write counts as failure, so a truncated manifest is never taken as written.
    return WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// Reads a whole file as UTF-8, with or without a byte-order mark. Files over 64 MiB (64 << 20
// bytes) are refused, which also keeps the size within one DWORD read. An empty file gives empty
// text and true.
bool ReadUtf8File(const std::wstring& path, std::wstring& text) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.Get(), &size) || size.QuadPart > (64 << 20)) return false;
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!bytes.empty() && (!ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                           read != bytes.size()))
        return false;
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    text = Utf8ToWide(bytes);
    return true;
}

// One file to save: where it is, and its path below the saved folder ("\\sub\\file.txt").
struct FoundFile {
    std::wstring path;
    std::wstring relative;
};

// The walk over the saved folder: the files found, the folders and links that are not saved, and the
// folders already walked (by their upper-case long form), so no target is walked twice.
class FolderWalk {
public:
    explicit FolderWalk(const FolderWalkRules& rules) : rules_(rules) {}

    void Walk(const std::wstring& folder, const std::wstring& relative, const StopQuery& stopRequested) {
        if (stopRequested && stopRequested()) return;
        // A folder whose key is already in visited_ is skipped silently; this ends loops through
        // links and keeps a linked target from being saved twice.
        if (!visited_.insert(Key(folder)).second) return;
        const DWORD refused = rules_.machine ? rules_.machine->FolderListing(folder) : FolderListingError(folder);
        if (refused != ERROR_SUCCESS) {
            // A refused listing of the root is reported under the root's own label, since its
            // relative path is empty.
            problems.push_back({relative.empty() ? Text(lit::BackupRootFolder) : relative, ReasonOf(refused)});
            return;
        }
        WIN32_FIND_DATAW found{};
        UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &found));
        // A failed FindFirstFileW adds neither files nor a problem.
        if (!find) return;  // empty
        do {
            if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
            const std::wstring path = folder + L'\\' + found.cFileName;
            // The relative path always starts with a backslash, e.g. "\sub\a.txt", and is appended
            // straight to the destination folder.
            const std::wstring below = relative + L'\\' + found.cFileName;
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                files.push_back({path, below});
                continue;
            }
            std::wstring target;
            const bool link = rules_.machine ? rules_.machine->FolderLink(path, target) : FolderLinkTarget(path, target);
            if (!link) {
                Walk(path, below, stopRequested);
            } else if (target.empty()) {
                problems.push_back({below, Text(lit::BackupReasonLinkUnresolved)});
            } else if (!rules_.systemVolume.empty() && SameTextIgnoringCase(VolumeIdentity(target), rules_.systemVolume)) {
                // The reinstall erases what the link leads to: it is saved as if it were here.
                Walk(LongPathForm(WithoutTrailingSeparators(target)), below, stopRequested);
            } else {
                problems.push_back({below, FormatLiteralW(lit::BackupReasonLinkElsewhere, target.c_str())});
            }
        } while (FindNextFileW(find.Get(), &found));
    }

    // Filled by Walk and read by BackupFolderWithManifest once the walk returns.
    std::vector<FoundFile> files;
    std::vector<BackupProblem> problems;

private:
    static std::wstring Key(std::wstring folder) {
        folder = WithoutTrailingSeparators(LongPathForm(folder));
        CharUpperBuffW(folder.data(), static_cast<DWORD>(folder.size()));
        return folder;
    }

    // Held by reference: the rules must outlive the walk, as they do for the local walk in
    // BackupFolderWithManifest.
    const FolderWalkRules& rules_;
    std::set<std::wstring> visited_;
};

}  // namespace

std::wstring LongPathForm(const std::wstring& path) {
    // Only drive-letter absolute paths get the prefix. A UNC path, a relative path or one already
    // in long form ("\\?\..." has a backslash at position 1) is returned unchanged.
    if (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) return L"\\\\?\\" + path;
    return path;
}

// The first line must be the header and blank lines are skipped; any other line without two tabs
// fails the whole read. Such a failure can leave the entries read before the bad line.
bool ReadBackupManifest(const std::wstring& path, std::vector<ManifestEntry>& entries) {
    entries.clear();
    std::wstring text;
    if (!ReadUtf8File(path, text)) return false;
    const std::wstring header = Text(lit::BackupManifestHeader);
    std::vector<std::wstring> lines;
    SplitByChar(text, L'\n', lines);
    bool first = true;
    for (std::wstring& line : lines) {
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        if (first) {
            if (line != header) return false;
            first = false;
            continue;
        }
        if (line.empty()) continue;
        // relative path <TAB> size <TAB> MD5; a path holds no tab.
        const std::size_t tab1 = line.find(L'\t');
        const std::size_t tab2 = tab1 == std::wstring::npos ? tab1 : line.find(L'\t', tab1 + 1);
        if (tab2 == std::wstring::npos) return false;
        ManifestEntry entry;
        entry.relativePath = line.substr(0, tab1);
        // For "\a.txt<TAB>12<TAB>x", tab1 is 6 and tab2 is 9, which gives size 12 and MD5 text
        // "x"; a size that is not a number parses as 0.
        entry.size = _wcstoui64(line.substr(tab1 + 1, tab2 - tab1 - 1).c_str(), nullptr, 10);
        entry.md5 = line.substr(tab2 + 1);
        entries.push_back(std::move(entry));
    }
    // A file without even a header line is not a manifest.
    return !first;
}

FolderBackupResult BackupFolderWithManifest(const std::wstring& sourceFolder, const std::wstring& destinationRoot,
                                            const BackupProgress& progress, const StopQuery& stopRequested,
                                            const FolderWalkRules& rules) {
    FolderBackupResult result;
    std::wstring source = LongPathForm(sourceFolder);
    while (source.size() > 7 && source.back() == L'\\') source.pop_back();
    std::wstring destination = LongPathForm(destinationRoot);
    while (destination.size() > 7 && destination.back() == L'\\') destination.pop_back();
    // Both side files are named from the root as given; they are put in long form only when
    // written.
    result.manifestPath = destinationRoot + Text(lit::BackupManifestSuffix);
    const std::wstring failedPath = destinationRoot + Text(lit::BackupFailedSuffix);

    FolderWalk walk(rules);
    walk.Walk(source, L"", stopRequested);
    // A stop during the walk returns before anything is copied, with only stopped set.
    if (stopRequested && stopRequested()) {
        result.stopped = true;
        return result;
    }
    const std::vector<FoundFile>& files = walk.files;
    result.files = files.size();
    result.problems = walk.problems;
    // The result is not checked: a destination that cannot be made shows up as each file's copy
    // error instead.
    CreateFolderChain(destination);

    // Copy every file and note what the copy must be.
    std::wstring manifest = Text(lit::BackupManifestHeader) + L"\r\n";
    std::size_t listed = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (stopRequested && stopRequested()) {
            result.stopped = true;
            return result;
        }
        if (progress) progress(BackupPhase::Copying, i + 1, files.size());
        const std::wstring& relative = files[i].relative;
        const DWORD error = CopyOneFile(files[i].path, destination + relative);
        if (error != ERROR_SUCCESS) {
            result.problems.push_back({relative, ReasonOf(error)});
            continue;
        }
        // The source as it is now: a file changed while it was copied then shows as not matching.
        const std::wstring digest = FileMd5Hex(files[i].path);
        std::uint64_t size = 0;
        // A file whose digest or size cannot be read is reported as a read fault and left out of
        // the manifest, so listed counts only the lines written.
        if (digest.empty() || !SizeOf(files[i].path, size)) {
            result.problems.push_back({relative, ReasonOf(ERROR_READ_FAULT)});
            continue;
        }
        manifest += relative + L'\t' + std::to_wstring(size) + L'\t' + digest + L"\r\n";
        ++listed;
    }

    // Check the copies against the manifest as it was written.
    std::vector<ManifestEntry> entries;
    // The manifest is read back from disk rather than trusted from memory. A failed write or read,
    // or a line count other than listed, becomes one problem and empties entries, so no copy is
    // checked and verified stays 0.
    if (!WriteUtf8File(LongPathForm(result.manifestPath), manifest) ||
        !ReadBackupManifest(LongPathForm(result.manifestPath), entries) || entries.size() != listed) {
        result.problems.push_back({result.manifestPath, Text(lit::BackupReasonManifest)});
        entries.clear();
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (stopRequested && stopRequested()) {
            result.stopped = true;
            return result;
        }
        if (progress) progress(BackupPhase::Checking, i + 1, entries.size());
        const std::wstring copy = destination + entries[i].relativePath;
        std::uint64_t size = 0;
        // A copy matches only when both its size and its MD5 equal the manifest's.
        if (!SizeOf(copy, size) || size != entries[i].size || FileMd5Hex(copy) != entries[i].md5) {
            result.problems.push_back({entries[i].relativePath, Text(lit::BackupReasonMismatch)});
            continue;
        }
        ++result.verified;
    }

    // The list of what is missing stands beside the manifest; an earlier one goes.
    if (result.problems.empty()) {
        DeleteFileW(LongPathForm(failedPath).c_str());
    } else {
        std::wstring list;
        for (const BackupProblem& problem : result.problems)
            list += problem.relativePath + L'\t' + problem.reason + L"\r\n";
        WriteUtf8File(LongPathForm(failedPath), list);
    }
    return result;
}
