/*
 * Wraps Win32 file calls with the program's own result codes and safety rules. The checked copy
 * and move share PrepareTransfer, which validates the source, creates a missing target folder and
 * redirects a folder target to folder\name. The stoppable copy and the whole-file writer remove
 * their own partial output on failure, and the tree delete and recursive listing never follow
 * folder links. Name and volume checks normalise paths so that different spellings of one place,
 * or names Windows would treat as devices, can be spotted.
 */
#include "foundation/FileUtils.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "foundation/Md5.h"
#include "foundation/ProtectedLiteral.h"
#include "framework/Handles.h"
#include "texts/foundation_texts.h"

namespace {

// The 1 MiB block serves both the MD5 reads and the pieces of the stoppable copy.
constexpr DWORD kHashBlockBytes = 1 << 20;  // large reads keep gigabyte images fast

// Adds a backslash only when one is missing; an empty path stays empty, and "C:\Work" becomes
// "C:\Work\".
std::wstring WithSeparator(const std::wstring& folder) {
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') return folder + L'\\';
    return folder;
}

// The shared checks and folder rules of the checked copy and move; 1 to go on, else a result code.
int PrepareTransfer(const std::wstring& source, std::wstring& target, bool failIfExists) {
    const DWORD attributes = GetFileAttributesW(source.c_str());
    // Any failure to read the attributes, not only a missing file, is reported as a missing
    // source.
    if (attributes == INVALID_FILE_ATTRIBUTES) return kCopySourceMissing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return kCopySourceIsFolder;
    // This existence check looks at the target as given, before a folder target is extended with
    // the source's name below.
    if (failIfExists && PathExists(target)) return kCopyTargetExists;
    const std::wstring parent = ParentFolder(target);
    if (!parent.empty() && !IsFolder(parent)) {
        // The result is ignored; IsFolder afterwards decides, so a folder made meanwhile by
        // someone else also counts.
        SHCreateDirectoryExW(nullptr, parent.c_str(), nullptr);
        if (!IsFolder(parent)) return kCopyTargetFolderMissing;
    }
    if (IsFolder(target)) target = WithSeparator(target) + PathFindFileNameW(source.c_str());
    // 1 cannot be confused with the negative codes, which callers pass through unchanged.
    return 1;
}

}  // namespace

bool PathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring ParentFolder(const std::wstring& path) {
    wchar_t buffer[MAX_PATH] = {};
    // Paths longer than MAX_PATH-1 characters are cut before the last component is removed;
    // "C:\a\b.txt" gives "C:\a".
    wcsncpy(buffer, path.c_str(), MAX_PATH - 1);
    PathRemoveFileSpecW(buffer);
    return buffer;
}

int CopyFileChecked(const std::wstring& source, const std::wstring& target, bool failIfExists) {
    std::wstring realTarget = target;
    const int prepared = PrepareTransfer(source, realTarget, failIfExists);
    if (prepared != 1) return prepared;
    // CopyFileW's BOOL is returned as the int result: non-zero on success, 0 on failure.
    return CopyFileW(source.c_str(), realTarget.c_str(), failIfExists);
}

bool WriteWholeFile(const std::wstring& path, std::string_view bytes, WholeFileMode mode) {
    // A single WriteFile call does the whole write, so the size must fit a DWORD.
    if (bytes.size() > MAXDWORD) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return false;
    }
    const DWORD disposition = mode == WholeFileMode::kNewOnly ? CREATE_NEW : CREATE_ALWAYS;
    // Share mode 0 keeps other openers out until the flush is done.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    // An empty write skips WriteFile, so kReplace with no bytes leaves an empty file.
    bool ok = bytes.empty() || WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    if (ok && written != bytes.size()) {
        SetLastError(ERROR_WRITE_FAULT);
        ok = false;
    }
    // Only a flushed write counts as success.
    ok = ok && FlushFileBuffers(file.Get()) != FALSE;
    if (ok) return true;
    // The reason is saved first, because closing the handle and deleting the file can overwrite
    // the last error.
    const DWORD reason = GetLastError();
    // The handle is closed first: with share mode 0 the delete would fail while it is open.
    file.Reset();
    // The file at the path is deleted whichever mode opened it.
    DeleteFileW(path.c_str());
    SetLastError(reason);
    return false;
}

StoppableCopyResult CopyNewFileStoppable(const std::wstring& source, const std::wstring& target,
                                         const CopyKeepGoing& keepGoing) {
    // Our own loop, not CopyFileExW: Wine's never calls its progress routine, so a copy there could not
    // be stopped.
    if (PathExists(target)) return StoppableCopyResult::TargetExists;
    UniqueHandle in(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER size{};
    if (!in || !GetFileSizeEx(in.Get(), &size)) return StoppableCopyResult::Failed;
    // total is passed unchanged to every keepGoing call; done grows by each piece.
    const std::uint64_t total = static_cast<std::uint64_t>(size.QuadPart);
    // The first question comes before anything is written: a job stopped already copies nothing.
    if (keepGoing && !keepGoing(total, 0)) return StoppableCopyResult::Stopped;
    // CREATE_NEW repeats the existence test atomically, covering a target that appeared after the
    // PathExists check.
    UniqueHandle out(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) {
        return GetLastError() == ERROR_FILE_EXISTS ? StoppableCopyResult::TargetExists : StoppableCopyResult::Failed;
    }
    std::vector<char> piece(kHashBlockBytes);
    std::uint64_t done = 0;
    StoppableCopyResult result = StoppableCopyResult::Done;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(in.Get(), piece.data(), static_cast<DWORD>(piece.size()), &read, nullptr)) {
            result = StoppableCopyResult::Failed;
            break;
        }
        // A successful zero-byte read is end of file.
        if (read == 0) break;
        DWORD written = 0;
        if (!WriteFile(out.Get(), piece.data(), read, &written, nullptr) || written != read) {
            result = StoppableCopyResult::Failed;
            break;
        }
        done += read;
        // For a 2.5 MiB file, keepGoing sees done = 0, 1 MiB, 2 MiB and 2.5 MiB; a false answer at
        // any of them stops the copy.
        if (keepGoing && !keepGoing(total, done)) {
            result = StoppableCopyResult::Stopped;
            break;
        }
    }
    FILETIME created{}, accessed{}, written{};
    // Only the last-write time is carried over, and only after a complete copy.
    if (result == StoppableCopyResult::Done && GetFileTime(in.Get(), &created, &accessed, &written))
        SetFileTime(out.Get(), nullptr, nullptr, &written);  // as the system's copy keeps it
    // The target is closed before the delete, since its handle allows no sharing.
    out.Reset();
    // The target was made by this copy (it was not there before): what is left of it goes.
    if (result != StoppableCopyResult::Done) DeleteFileForced(target);
    return result;
}

int MoveFileChecked(const std::wstring& source, const std::wstring& target) {
    std::wstring realTarget = target;
    const int prepared = PrepareTransfer(source, realTarget, false);
    if (prepared != 1) return prepared;
    // An existing target file is replaced; without MOVEFILE_COPY_ALLOWED, a move to another volume
    // is left to fail.
    return MoveFileExW(source.c_str(), realTarget.c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool DeleteFileForced(const std::wstring& path) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A path that does not exist counts as deleted.
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    // Clears read-only and similar attributes, which would otherwise make DeleteFileW refuse the
    // file.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path.c_str()) != FALSE;
}

bool DeleteTree(const std::wstring& folder) {
    if (folder.empty() || !IsFolder(folder)) return false;
    const std::wstring base = WithSeparator(folder);
    WIN32_FIND_DATAW found{};
    {
        // The find handle lives in this inner scope, so the listing is closed before the folder
        // itself is removed.
        UniqueFindHandle find(FindFirstFileW((base + RevealLiteralW(lit::UtilAllFilesPattern)).c_str(), &found));
        if (find) {
            do {
                if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
                const std::wstring entry = base + found.cFileName;
                // Attributes are cleared on files and folders alike, so read-only entries do not
                // block their removal.
                SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
                bool deleted;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    // A junction or directory link is removed itself; what it points to is not ours.
                    deleted = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                                  ? RemoveDirectoryW(entry.c_str()) != FALSE
                                  : DeleteTree(entry);
                } else {
                    deleted = DeleteFileW(entry.c_str()) != FALSE;
                }
                // The first failure ends the delete and leaves the remaining entries in place.
                if (!deleted) return false;
            } while (FindNextFileW(find.Get(), &found));
        }
    }
    return RemoveDirectoryW(folder.c_str()) != FALSE;
}

void FindFilesRecursive(const std::wstring& folder, std::vector<_File_PATH_INFO>& files) {
    const std::wstring base = WithSeparator(folder);
    WIN32_FIND_DATAW found{};
    UniqueFindHandle find(FindFirstFileW((base + RevealLiteralW(lit::UtilAllFilesPattern)).c_str(), &found));
    // A folder that cannot be listed adds nothing and reports nothing.
    if (!find) return;
    do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
        const std::wstring entry = base + found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Folder links are not followed: one that points back up would never end the listing.
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) FindFilesRecursive(entry, files);
        } else {
            // The size is put together from the two 32-bit halves the listing reports.
            files.push_back({entry, (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow});
        }
    } while (FindNextFileW(find.Get(), &found));
}

std::uint64_t FileSize(const std::wstring& path) {
    struct _stat64 status {};
    // A failed stat and an empty file both give 0.
    if (_wstat64(path.c_str(), &status) != 0) return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

std::wstring FileVersionText(const std::wstring& path) {
    // A missing path and a folder give the missing text; a file with no version resource gives the
    // start text alone.
    if (!PathExists(path) || IsFolder(path)) return RevealLiteralW(lit::UtilVersionMissing);
    std::wstring text = RevealLiteralW(lit::UtilVersionStart);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) return text;
    std::vector<BYTE> block(size * 2 + 2);
    if (!GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(block.size()), block.data())) return text;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoLength = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &infoLength) || info == nullptr ||
        infoLength < sizeof(VS_FIXEDFILEINFO)) {
        return text;
    }
    wchar_t formatted[64];
    // The four 16-bit parts are taken high word then low word: MS 0x00020003 and LS 0x00040005
    // give 2, 3, 4, 5.
    _snwprintf(formatted, 63, RevealLiteralW(lit::UtilVersionPattern), HIWORD(info->dwProductVersionMS),
               LOWORD(info->dwProductVersionMS), HIWORD(info->dwProductVersionLS), LOWORD(info->dwProductVersionLS));
    // _snwprintf leaves no terminator when it truncates, so one is set by hand.
    formatted[63] = L'\0';
    return formatted;
}

std::wstring FileMd5Hex(const std::wstring& path) {
    // Sharing writes lets files that others hold open for writing still be hashed.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return RevealLiteralW(lit::UtilMd5Missing);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size)) return RevealLiteralW(lit::UtilMd5Missing);
    std::vector<std::uint8_t> block(kHashBlockBytes);
    Md5 md5;
    std::uint64_t left = static_cast<std::uint64_t>(size.QuadPart);
    while (left > 0) {
        // Reads at most one block, or the remaining byte count when that is smaller.
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(left, block.size()));
        DWORD read = 0;
        // A failed read must not pass off the digest of a part as the file's.
        if (!ReadFile(file.Get(), block.data(), want, &read, nullptr) || read == 0) {
            return RevealLiteralW(lit::UtilMd5Missing);
        }
        md5.Update(block.data(), read);
        left -= read;
    }
    return RevealLiteralW(lit::UtilMd5Start) + md5.FinishHex();
}

std::wstring WithoutTrailingSeparators(std::wstring path) {
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
}

bool IsFile(const std::wstring& path) { return PathExists(path) && !IsFolder(path); }

bool FolderLinkTarget(const std::wstring& folder, std::wstring& target) {
    target.clear();
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    // Opened without FILE_FLAG_OPEN_REPARSE_POINT: the handle is the folder at the end of the link.
    UniqueHandle linked(CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // A link whose end cannot be opened is still reported as a link, with an empty target.
    if (!linked) return true;
    // 32768 characters covers the longest extended-length path; a result that fills the buffer is
    // discarded.
    std::wstring path(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(linked.Get(), path.data(), static_cast<DWORD>(path.size()), 0);
    if (length > 0 && length < path.size()) target.assign(path.data(), length);
    return true;
}

unsigned long FolderListingError(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    UniqueFindHandle find(FindFirstFileW((WithSeparator(folder) + RevealLiteralW(lit::UtilAllFilesPattern)).c_str(), &found));
    if (find) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    // "Not found" and "no more files" mean the listing worked but matched nothing, so they count
    // as success.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : error;
}

std::wstring VolumeIdentity(const std::wstring& given) {
    std::wstring path = given;
    // The long form of a drive path (as a link's final path comes) names the same place as the short one.
    if (path.size() >= 6 && path.rfind(L"\\\\?\\", 0) == 0 && path[5] == L':') path.erase(0, 4);
    if (path.empty()) return {};
    std::wstring full(32768, L'\0');
    // GetFullPathNameW works on the text alone, which is why the path need not exist.
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return {};
    full.resize(length);
    wchar_t mountPoint[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(full.c_str(), mountPoint, MAX_PATH)) return {};
    std::wstring root = mountPoint;
    if (root.empty()) return {};
    // GetVolumeNameForVolumeMountPointW requires the mount point to end in a backslash.
    if (root.back() != L'\\') root += L'\\';
    wchar_t volume[MAX_PATH + 1] = {};
    if (GetVolumeNameForVolumeMountPointW(root.c_str(), volume, MAX_PATH) && volume[0]) return volume;
    // Without a volume name, the root is upper-cased so that differently cased spellings of one
    // root compare equal.
    CharUpperBuffW(root.data(), static_cast<DWORD>(root.size()));
    return root;
}

FileNameProblem PlainFileNameProblem(const std::wstring& name) {
    constexpr std::size_t kLongestName = 255;
    // The checks run in this order, and the first match decides the result; "a:b" is reported as
    // kColon, never as kBadCharacter.
    if (name.empty()) return FileNameProblem::kEmpty;
    if (name.size() > kLongestName) return FileNameProblem::kTooLong;
    if (name == L"." || name == L"..") return FileNameProblem::kDotName;
    for (const wchar_t c : name) {
        if (c == L'\\' || c == L'/') return FileNameProblem::kSeparator;
    }
    for (const wchar_t c : name) {
        if (c == L':') return FileNameProblem::kColon;
        if (c < 32 || wcschr(RevealLiteralW(lit::UtilNameBadCharacters), c)) return FileNameProblem::kBadCharacter;
    }
    if (name.back() == L'.' || name.back() == L' ') return FileNameProblem::kTrailingDotOrSpace;

    // A device name stays a device with any extension and with blanks before it.
    std::wstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && stem.back() == L' ') stem.pop_back();
    CharUpperBuffW(stem.data(), static_cast<DWORD>(stem.size()));
    std::wstring devices = RevealLiteralW(lit::UtilDeviceNames);
    // Wrapping the list and the stem in bars makes only whole names match, so a longer name that
    // starts with a device name is not taken for it.
    devices = L"|" + devices + L"|";
    if (!stem.empty() && devices.find(L"|" + stem + L"|") != std::wstring::npos) return FileNameProblem::kDevice;
    // COM and LPT with one digit (or a superscript one, two, three).
    const std::wstring ports = RevealLiteralW(lit::UtilDevicePorts);
    const std::wstring digits = RevealLiteralW(lit::UtilDevicePortDigits);
    // A four-character stem matches when its last character is one of the port digits and its
    // first three characters are one of the port names.
    if (stem.size() == 4 && digits.find(stem[3]) != std::wstring::npos) {
        const std::wstring prefix = L"|" + stem.substr(0, 3) + L"|";
        if ((L"|" + ports + L"|").find(prefix) != std::wstring::npos) return FileNameProblem::kDevice;
    }
    return FileNameProblem::kNone;
}
