#pragma once
// File-system utilities with the program's result codes.
#include <cstdint>
#include <string>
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
