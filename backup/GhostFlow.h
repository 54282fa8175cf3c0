#pragma once
// The Ghost jobs as one job: back the system partition up into an image file, or restore it from one.
// Neither runs in Windows: the job checks the image path, makes sure the installer environment and the
// imaging support file are whole in the work folder (fetching the missing ones through the download
// queue), arms the next start (boot entries, marker, hand-off file with the Ghost job) and commits it.
// The restart itself is the caller's: kDone says it is due.
//
// The Ghost page and tarvik-cli are its views. Every part is a plain synchronous function on the
// application object: it starts no thread of its own (the download queue has its workers) and touches
// no window. The caller owns the thread.
#include <string>
#include <vector>

#include "reinstall/FlowDownload.h"
#include "framework/FlowView.h"

enum class GhostJob { kBackup, kRestore };

// Why a Ghost job ended (FlowResult::code).
enum class GhostCode {
    kNone = 0,
    kBusy,               // a reinstall prepares its restart: it holds the boot stores
    kNoBackupPath,       // no place for the backup image
    kNoRestoreImage,     // no image to restore from
    kPathNotLocal,       // not a full path on a lettered partition (detail: the path)
    kBackupOnSystem,     // the backup would lie on the partition it saves (detail: the system drive)
    kRestoreOnSystem,    // the image lies on the partition it overwrites (detail: the system drive)
    kFolderMissing,      // the backup image's folder does not exist (detail: the folder)
    kImageNotFound,      // detail: the path
    kImageUnreadable,    // detail: the path
    kEngineUnavailable,  // the download engine cannot be loaded
    kDownloadFailed,     // a required file could not be had (detail: its id)
    kNoBootEntry,
    kHandoffFailed,
    kArmStopped,         // stopped while the next start was armed: everything undone
    kStopped,            // stopped before anything changed
};

struct GhostInputs {
    GhostJob job = GhostJob::kBackup;
    std::wstring imagePath;  // the backup image to be, or the image to restore from
};

// What the job would do on this PC.
struct GhostPlan {
    std::wstring systemPartition;             // its letter and size
    std::wstring image;                       // the image path
    std::vector<std::wstring> downloads;      // the files fetched (or found whole) into the work folder
    std::vector<std::wstring> filesWritten;   // the marker, the hand-off file, the backup's companion
};

// Whether `path` lies on the system partition: the same letter, or the same volume (a substitute
// letter or a folder mounted from it).
bool GhostPathOnSystemDrive(const std::wstring& path);

// The extension of backup images of `format` (1 or 2), and `path` with it appended unless it ends so.
std::wstring GhostImageExtension(int format);
std::wstring WithGhostImageExtension(const std::wstring& path, int format);

// The system partition's size as the restore question names it ("unknown" when not known).
std::wstring GhostSystemPartitionSize();

// The refusals before anything: another hand-off running, the image path missing, not local, on the
// system partition, a backup folder that is missing, a restore image that cannot be read. kRefused.
FlowResult CheckGhostJob(const GhostInputs& inputs);

// The files the jobs need, in order: the installer environment and the imaging support file.
std::vector<FlowFile> GhostFiles();

// Downloads and verifies GhostFiles() into the work folder, on this thread.
FlowResult DownloadGhostFiles(FlowView& view);

// Arms the next start for the job and commits it: kDone, the restart is due. A stop before the commit
// undoes everything (kArmStopped). The view hears Armed() between the two.
FlowResult ArmGhostHandoff(const GhostInputs& inputs, FlowView& view);

// The job after its check: the files, then the hand-off.
FlowResult RunGhostAfterCheck(const GhostInputs& inputs, FlowView& view);
// The whole job: the check, the files, the hand-off.
FlowResult RunGhost(const GhostInputs& inputs, FlowView& view);

GhostPlan DescribeGhost(const GhostInputs& inputs);

// The message for a job that ended without its restart (the page's box, the console's line).
std::wstring GhostFailureText(const FlowResult& result);
