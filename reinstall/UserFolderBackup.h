#pragma once
// Saving one user folder (desktop, documents, favourites) into the work folder before the reinstall:
// every file below it is copied (an existing copy is overwritten), then a manifest beside the copies
// records each file's relative path, size and MD5, and the copies are checked against it. A file that
// could not be copied or does not match is reported with the reason, never dropped silently. Paths
// are used in their long form, so a deep folder is saved as well.
//
// Folders are walked through the machine seam, which knows folder links and refused listings: a
// folder that cannot be listed is a problem with its path; a folder link whose target lies on the
// system volume (which the reinstall erases) is followed and its files saved, each target once (a
// link back up the tree ends there); any other link is a problem with its path and target.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One file of the folder that is not saved, and why (a text for the user).
struct BackupProblem {
    std::wstring relativePath;  // "\sub\file.txt"
    std::wstring reason;
};

struct FolderBackupResult {
    std::size_t files = 0;     // files found below the folder
    std::size_t verified = 0;  // copied and matching the manifest
    std::vector<BackupProblem> problems;
    std::wstring manifestPath;
    bool stopped = false;  // the program ended before the backup did
};

enum class BackupPhase { Copying, Checking };

// Called before each file: the phase, the file's number (from 1) and the count.
using BackupProgress = std::function<void(BackupPhase phase, std::size_t number, std::size_t count)>;
using StopQuery = std::function<bool()>;

class Machine;

// How folders are walked: the machine that answers for links and listings (null: the real calls), and
// the system volume (VolumeIdentity of the system drive's root) whose linked folders are followed.
struct FolderWalkRules {
    Machine* machine = nullptr;
    std::wstring systemVolume;
};

// Copies `sourceFolder` to `destinationRoot` and checks the copies. The manifest is written to
// destinationRoot + ".manifest.txt"; the problems, when there are any, to destinationRoot + ".failed.txt".
FolderBackupResult BackupFolderWithManifest(const std::wstring& sourceFolder, const std::wstring& destinationRoot,
                                            const BackupProgress& progress, const StopQuery& stopRequested,
                                            const FolderWalkRules& rules = {});

// The manifest's lines read back: relative path, size, MD5. False when the file is not a manifest.
struct ManifestEntry {
    std::wstring relativePath;
    std::uint64_t size = 0;
    std::wstring md5;
};
bool ReadBackupManifest(const std::wstring& path, std::vector<ManifestEntry>& entries);

// A path in the form that lifts the 260-character limit ("\\?\C:\..."); other forms are kept.
std::wstring LongPathForm(const std::wstring& path);
