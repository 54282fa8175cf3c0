#pragma once
// The USB maker's decisions that need no window: which stick may be made, which catalogue images it
// offers and in what order, which files its job must fetch, and the retry of the disk tool.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "catalog/CatalogueRecords.h"
#include "catalog/DownloadQueue.h"

// Whether the drive of `path` ("E:\\..." or "e:...") is one of the letters in `letters` ("E:F:"),
// ignoring case. A path without a drive letter (a network path, an empty one) is on no stick.
bool LettersHoldPath(const std::wstring& letters, const std::wstring& path);

// Why a stick may not be made: the running program or the work folder lies on it.
enum class StickRefusal { None, ProgramDrive, WorkDrive };
StickRefusal RefuseStick(const std::wstring& letters, const std::wstring& programPath, const std::wstring& workDir);

// The indexes into `entries` the image list shows: the table is split at `split` into a first group and
// a second; `flagFirst` / `flagSecond` switch the groups on (1), `secondFirst` (1) lists the second group
// first. Only entries offered to the USB maker (usbCapable 1) are listed.
std::vector<int> UsbOsListOrder(const std::vector<COnlinefileinfo>& entries, int split, int secondFirst,
                                int flagFirst, int flagSecond);

// Kinds of the job's files (the task items' `kind`).
inline constexpr int kUsbFileBoot = 0;       // the installer image and its add-on: needed to make the stick
inline constexpr int kUsbFileImage = 1;      // the OS image
inline constexpr int kUsbFileCompanion = 2;  // the file that goes with the OS image

// A finished file below this size is rejected, whatever the catalogue says.
inline constexpr std::uint64_t kUsbMinimumFileBytes = 5242880;

// What the job must fetch. `imageReady` / `companionReady` are set when that file is present already
// (or is not part of the job), so nobody waits for it.
struct UsbDownloadPlan {
    std::vector<tagDownloadTaskItem> tasks;
    bool imageReady = true;
    bool companionReady = true;
};

// The job's files in the order they are fetched: installer image, add-on, OS image, companion file.
// `needsDownload` says whether a file must be fetched. Null entries are not part of the job.
struct UsbJobFiles {
    COnlinefileinfo* peImage = nullptr;
    COnlinefileinfo* addOn = nullptr;
    COnlinefileinfo* osImage = nullptr;  // null: a job without OS image
    COnlinefileinfo* companion = nullptr;
};
UsbDownloadPlan PlanUsbDownloads(const UsbJobFiles& files,
                                 const std::function<bool(COnlinefileinfo& entry)>& needsDownload);

// Runs the disk tool and once more when it fails; the last exit code. `runs` counts the runs.
int RunWithOneRetry(const std::function<int()>& run, int& runs);

// A path that the copy may write: below 260 characters (the copy's path limit).
bool FitsCopyPath(const std::wstring& path);

// Makes the folder a copy's destination lies in, with its parents; whether it is there.
bool EnsureFolderOf(const std::wstring& path);
