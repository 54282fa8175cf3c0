#pragma once
// File-system utilities with the program's result codes.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One file of a recursive listing.
struct _File_PATH_INFO {
    std::wstring path;       // full path of the file
    std::uint64_t size = 0;  // bytes
};

// Result codes of CopyFileChecked / MoveFileChecked besides the system call's own result
// (non-zero success, 0 failure).
inline constexpr int kCopySourceMissing = -1;
inline constexpr int kCopySourceIsFolder = -2;
inline constexpr int kCopyTargetExists = -3;
inline constexpr int kCopyTargetFolderMissing = -4;

// Copies a file. A target naming an existing folder receives the file under the source's name; a
// missing target folder is created.
int CopyFileChecked(const std::wstring& source, const std::wstring& target, bool failIfExists);
// A copy that can be stopped between its pieces: `keepGoing(total, done)` is asked before the first
// piece and after each one (bytes); false stops the copy. The copy never overwrites, and a copy that
// stops or fails leaves no partial file behind (a file that was there before is never touched).
enum class StoppableCopyResult { Done, Stopped, TargetExists, Failed };
using CopyKeepGoing = std::function<bool(std::uint64_t total, std::uint64_t done)>;
StoppableCopyResult CopyNewFileStoppable(const std::wstring& source, const std::wstring& target,
                                         const CopyKeepGoing& keepGoing);
// Writes all of `bytes` into a file and flushes them to the disk. `kReplace` creates or empties the file,
// `kNewOnly` refuses one that exists. A write that fails part-way removes the file it made, so nobody reads a
// short file as a whole one. False on failure, with the system's reason in GetLastError.
enum class WholeFileMode { kReplace, kNewOnly };
bool WriteWholeFile(const std::wstring& path, std::string_view bytes, WholeFileMode mode = WholeFileMode::kReplace);
// Moves a file, replacing an existing target file; same checks and folder rules as the copy.
int MoveFileChecked(const std::wstring& source, const std::wstring& target);
// True when the file is gone (or was never there); false for a folder or a failed delete.
bool DeleteFileForced(const std::wstring& path);
// Deletes a folder with everything in it. Links to other folders (junctions, symbolic links) are
// removed, never followed. False when the path is not a folder or something could not be deleted.
bool DeleteTree(const std::wstring& folder);
// Appends every file below `folder`, depth first, in the order the file system reports them. Folder
// links (junctions, symbolic links) are not followed.
void FindFilesRecursive(const std::wstring& folder, std::vector<_File_PATH_INFO>& files);
// The path without the separators it ends with ("C:\\Work\\" gives "C:\\Work").
std::wstring WithoutTrailingSeparators(std::wstring path);
// The path without its last component.
std::wstring ParentFolder(const std::wstring& path);
// Size of a file; 0 when it cannot be examined.
std::uint64_t FileSize(const std::wstring& path);
bool PathExists(const std::wstring& path);
bool IsFolder(const std::wstring& path);
// An existing path that is no folder.
bool IsFile(const std::wstring& path);
// Product version of a file's version resource as four dot-separated numbers.
std::wstring FileVersionText(const std::wstring& path);
// MD5 of a file's content as 32 lower-case hexadecimal digits.
std::wstring FileMd5Hex(const std::wstring& path);

// Whether `folder` is a folder link (a junction or a symbolic link to a folder); `target` gets the
// folder it finally leads to ("\\\\?\\" form), empty when that cannot be found.
bool FolderLinkTarget(const std::wstring& folder, std::wstring& target);
// The error a listing of `folder` gives before its first entry; ERROR_SUCCESS when it can be listed
// (an empty folder included).
unsigned long FolderListingError(const std::wstring& folder);

// Which volume a path lies on: the volume's name ("\\\\?\\Volume{...}\\") found through the mount point
// that holds the path, so a folder mount, a second letter or a path through a link names the same
// volume; the mount point's root (upper case) when the volume has no such name. Empty when the path
// names no volume. The path need not exist yet.
std::wstring VolumeIdentity(const std::wstring& path);

// Why a name that comes from outside (a catalogue) is no plain file name, i.e. could name anything
// but one file in the folder it is put in. kNone when it is plain.
enum class FileNameProblem {
    kNone,
    kEmpty,
    kTooLong,             // more than 255 characters
    kSeparator,           // \ or /
    kDotName,             // "." or ".."
    kColon,               // a drive ("C:") or a stream ("a:b")
    kDevice,              // CON, NUL, COM1, LPT1 ..., also with an extension
    kTrailingDotOrSpace,  // Windows drops them, so the name would not be the one checked
    kBadCharacter,        // a control character or one of < > " | ? *
};
FileNameProblem PlainFileNameProblem(const std::wstring& name);
inline bool IsPlainFileName(const std::wstring& name) { return PlainFileNameProblem(name) == FileNameProblem::kNone; }
