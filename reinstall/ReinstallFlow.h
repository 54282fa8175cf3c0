#pragma once
// The reinstall as one job: the environment check, the image and installer environment chosen, their
// files downloaded and verified, the user's folders saved, the protected volumes answered, the next
// start armed (boot entries, marker, settings choice, hand-off file) and committed. The restart itself
// is the caller's: the result says it is due.
//
// The pages run its parts one page at a time (the check page the check, the download page the file
// list, the reboot page the preparation); tarvik-cli runs it whole. Every part is a plain synchronous
// function on the application object: it starts no thread of its own (the download queue has its
// workers) and touches no window. The caller owns the thread.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "framework/FlowView.h"
#include "reinstall/ProtectedVolumes.h"

class FileDigest;
struct COnlinefileinfo;

// Why a reinstall ended (FlowResult::code).
enum class ReinstallCode {
    kNone = 0,
    kCheckRefused,           // the environment check does not let the reinstall go on (detail: its lines)
    kUnknownImage,           // no image of the catalogue has that id (detail: the id)
    kUnknownEnvironment,     // no installer environment has that number (detail: the number)
    kProtectedUnanswered,    // volumes are protected and no way to remove the protection was chosen
    kProtectionNotRemoved,   // the protection could not be removed (a stop came first)
    kDownloadFailed,         // the files could not all be had (detail: the file's title, when one)
    kFolderMissing,          // a user folder to save cannot be found (detail: its name)
    kFilesNotSaved,          // files were not saved and the answer was no
    kFilesNotSavedUnanswered,
    kNoImage,                // the installer environment or the image is not known
    kBusy,                   // another job prepares a restart
    kNoBootEntry,
    kSettingsNotWritten,
    kMarkerNotWritten,
    kHandoffNotWritten,
    kArmStopped,             // stopped while the next start was armed: everything undone
    kStopped,                // the program ends (or the run was cancelled) before anything changed
};

// One of the user's folders that is saved before the reinstall.
struct UserFolderChoice {
    bool save = false;
    std::wstring path;  // where it is on this PC; empty when it cannot be found
};
inline constexpr std::size_t kUserFolderCount = 3;  // desktop, documents, favourites

// The decisions of the preparation (the reboot page's part).
struct ReinstallPreparationInputs {
    std::array<UserFolderChoice, kUserFolderCount> folders;
    bool drivers = false;
    bool wifi = false;
    bool wifiKeys = false;
    // Whether to go on when files could not be saved; unset: the view is asked.
    std::optional<bool> goOnWithoutFiles;
};

// The whole job's decisions (tarvik-cli's options).
struct ReinstallInputs {
    std::wstring imageId;  // the catalogue image to install
    int peIndex = -1;      // the installer environment (position in the list); -1: the program's default
    ReinstallPreparationInputs preparation;
    std::optional<ProtectionRemoval> protection;  // how protected volumes are opened; unset: refused when any
    bool checkOnly = false;  // stop after the check and the choices: nothing is changed
};

// What the reinstall would do on this PC, known once the check and the choices are made.
struct ReinstallPlan {
    std::wstring image;                     // title and file of the image
    std::wstring environment;               // title and file of the installer environment
    std::vector<std::wstring> disks;        // the disks and partitions seen (one line each)
    std::vector<std::wstring> bootStores;   // the boot stores that get the one-time entry
    std::vector<std::wstring> downloads;    // the files fetched (or found whole) into the work folder
    std::vector<std::wstring> savedFolders; // the folders saved, and where to
    std::vector<std::wstring> protectedVolumes;
    std::vector<std::wstring> filesWritten; // the marker, the hand-off file, the settings file
};

// The check, as the first step of the job. kRefused with kCheckRefused (detail: the check's lines)
// unless the reinstall can go on.
FlowResult CheckForReinstall(FlowView& view, FileDigest& hasher);

// The folder the user's folders are saved into, below the work folder; made when missing and `create`.
void PrepareUserBackupFolder(bool create = true);

// Chooses the image by its id and the installer environment by its position.
FlowResult ChooseReinstallImage(const ReinstallInputs& inputs);

// The files the reinstall needs, in the order they are fetched, with the download page's item text
// pattern of each: the image, the installer environment, the image's dependency (chosen from the
// category list) and the install extra.
struct ReinstallFile {
    COnlinefileinfo* entry;
    const char* itemPattern;
};
std::vector<ReinstallFile> ReinstallFiles();

// Downloads and verifies every file of ReinstallFiles() through the download queue into the work
// folder, on this thread (it pumps its own messages).
FlowResult DownloadReinstallFiles(FlowView& view);

// Takes the protection of the protected volumes away as `removal` says and lets the restart go.
FlowResult OpenProtectedVolumes(ProtectionRemoval removal, FlowView& view);

// The reboot preparation: the user's folders, the drivers and Wi-Fi profiles, the question about what
// was not saved, the wait for the protected volumes, and the next start armed and committed. kDone:
// the restart is due.
FlowResult PrepareReinstallHandoff(const ReinstallPreparationInputs& inputs, FlowView& view);

// What the job would do (after CheckForReinstall and ChooseReinstallImage).
ReinstallPlan DescribeReinstall(const ReinstallInputs& inputs);

// Everything after the check, in order: the choice, the protected-volume answer, the files, the
// protection opened, the preparation.
FlowResult RunReinstallAfterCheck(const ReinstallInputs& inputs, FlowView& view);

// The whole job in order. With inputs.checkOnly it ends after the choices with kDone and nothing changed.
FlowResult RunReinstall(const ReinstallInputs& inputs, FlowView& view, FileDigest& hasher);

// The reboot page's status line and message for a failure of the preparation (message may be null).
const char* ReinstallStatusLiteral(ReinstallCode code);
const char* ReinstallMessageLiteral(ReinstallCode code);
// One line that says why the job ended, for a console.
std::wstring ReinstallFailureText(const FlowResult& result);
