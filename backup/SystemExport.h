#pragma once
// Saving what a freshly installed Windows needs to get back online: the third-party drivers of this PC
// and its saved Wi-Fi profiles, exported with the system's own tools into the user-folder backup's
// folder. The tools write into a staging folder; from there the files are copied into the part's
// folder with the user-folder backup's manifest (relative path, size, MD5) and checked against it, so
// a part counts as saved only when its files are in the backup and match. What is not saved (a whole
// part whose tool failed, or single files) comes back as problems, never dropped. When a part is
// saved, the backup folder also receives a restore script for the new Windows and a short how-to.
//
// The job runs on the caller's thread and touches no window: the reboot page's worker and tarvik-cli
// run the same function, each with its own view. A tool run cannot be interrupted; the stop request is
// looked at before each tool and between the files.
#include <cstddef>
#include <string>
#include <vector>

#include "machine/Machine.h"
#include "reinstall/UserFolderBackup.h"

enum class ExportPart { kDrivers, kWifi };

enum class DriverExportTool { kNone, kPnpUtil, kDism };

// The tool that exports drivers on this Windows: pnputil from Windows 10 1607 (build 14393) on, dism
// on 8.1 and on 10 before it, none on earlier systems (Windows 7 and 8 have no such tool).
DriverExportTool DriverExportToolFor(const WindowsVersion& version);

// What the backup page offers on this machine.
struct ExportOffer {
    bool driversOffered = false;  // false when the version is unknown or has no export tool
    std::vector<NetworkAdapter> adapters;
};
ExportOffer DescribeExportOffer(Machine& machine);

// One line naming every present network adapter's driver: "网卡驱动：<adapter>（<INF>）；…", drivers
// that come with Windows marked as such.
std::wstring AdapterSummary(const std::vector<NetworkAdapter>& adapters);

struct ExportRequest {
    std::wstring backupFolder;  // the parts' folders go below it (no separator at its end)
    bool drivers = false;
    bool wifi = false;
    bool wifiKeys = false;  // the profiles carry their keys in clear (the user asked for it)
    bool showToolWindows = false;
};

enum class ExportStep { kExporting, kCopying, kChecking };

// The narrow view of the job: what it is doing, and whether it should stop.
class ExportView {
public:
    virtual ~ExportView() = default;
    // A step of a part began; `number` of `count` for copying and checking (0 of 0 for exporting).
    virtual void StepBegan(ExportPart part, ExportStep step, std::size_t number, std::size_t count) = 0;
    virtual bool StopRequested() = 0;
};

enum class ExportOutcome {
    kSaved,       // every file exported is in the backup and matches its manifest
    kIncomplete,  // exported, but some files are not saved (problems name them)
    kNothing,     // the tool ran and found nothing to export
    kFailed,      // not exported (the problem says why)
    kStopped,
};

struct ExportPartResult {
    ExportPart part = ExportPart::kDrivers;
    ExportOutcome outcome = ExportOutcome::kFailed;
    std::wstring folder;        // the part's folder in the backup
    std::wstring manifestPath;  // beside it, when files were copied
    std::size_t savedFiles = 0;
    std::vector<BackupProblem> problems;  // a file not saved, or the whole part (empty path) and why
};

struct ExportResult {
    std::vector<ExportPartResult> parts;  // in the order drivers, Wi-Fi; only the parts asked for
    std::wstring restoreScript;           // written when a part is saved; empty otherwise
    std::wstring restoreNotes;
    std::vector<BackupProblem> problems;  // restore files that could not be written
    bool stopped = false;

    const ExportPartResult* Part(ExportPart part) const;
    // Whether the part's files are in the backup (all of them, or all but the problems named).
    bool Saved(ExportPart part) const;
};

// Exports the parts asked for. Each part's folder and manifest are made anew; an earlier export of the
// same part is removed first, so nothing stale is taken for saved.
ExportResult ExportDriversAndWifi(Machine& machine, const ExportRequest& request, ExportView& view);

// The part's name as the user knows it ("驱动程序", "无线网络").
std::wstring ExportPartName(ExportPart part);
