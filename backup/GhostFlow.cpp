/*
 * Carries out a Ghost backup or restore job up to the point of restarting: it checks the image
 * path, downloads the needed files, then arms the boot hand-off. RunGhost chains CheckGhostJob,
 * DownloadGhostFiles and ArmGhostHandoff, and returns the first result whose outcome is not kDone.
 * RunGhostAfterCheck lets a caller that has already checked skip the check. Each step reports its
 * status text through the FlowView, and stops are polled from both the view and the app. Every
 * result carries a GhostCode and a detail string, which GhostFailureText turns into the message
 * shown. DescribeGhost lists what a job would download and write without doing any of it.
 */
#include "backup/GhostFlow.h"

#include <windows.h>

#include <cwctype>
#include <memory>
#include <utility>

#include "app/TarvikApp.h"
#include "catalog/CatalogueFiles.h"
#include "catalog/CatalogueRecords.h"
#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/TextUtils.h"
#include "framework/Handles.h"
#include "inspect/DiskInventory.h"
#include "reinstall/BootHandoff.h"
#include "reinstall/HandoffSession.h"
#include "texts/ghost_texts.h"

namespace {

std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

// The code is stored as an int in FlowResult.code; GhostFailureText casts it back.
FlowResult Ended(FlowOutcome outcome, GhostCode code, std::wstring detail = {}) {
    FlowResult result;
    result.outcome = outcome;
    result.code = static_cast<int>(code);
    result.detail = std::move(detail);
    return result;
}
FlowResult Refused(GhostCode code, std::wstring detail = {}) { return Ended(FlowOutcome::kRefused, code, std::move(detail)); }
FlowResult Failed(GhostCode code, std::wstring detail = {}) { return Ended(FlowOutcome::kFailed, code, std::move(detail)); }
// Success is a default-constructed FlowResult with no code and no detail.
FlowResult Done() { return FlowResult{}; }

// A job stops either when its own view is cancelled or when the program as a whole is asked to
// stop.
bool Stopping(const FlowView& view) { return view.Cancelled() || TheApp().StopRequested(); }

bool EndsWith(const std::wstring& text, const std::wstring& end) {
    // The size test keeps substr in range. The comparison ignores case, so "A.ABC" ends with
    // ".abc".
    return text.size() >= end.size() && SameTextIgnoringCase(text.substr(text.size() - end.size()), end);
}

// "X:\..." : the installer environment finds the image by its path on its partition.
bool LocalFullPath(const std::wstring& path) {
    // Requiring more than three characters rejects a bare "D:\" root. UNC paths like "\\server\x"
    // and relative paths fail the letter and colon tests.
    return path.size() > 3 && std::iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\';
}

// The path's checks that do not depend on the job, then the job's own.
FlowResult CheckImagePath(const GhostInputs& inputs) {
    // The checks run in order and the first refusal wins, so an empty path is reported before a
    // path that is not local.
    const std::wstring& path = inputs.imagePath;
    const bool backup = inputs.job == GhostJob::kBackup;
    if (path.empty()) return Refused(backup ? GhostCode::kNoBackupPath : GhostCode::kNoRestoreImage);
    if (!LocalFullPath(path)) return Refused(GhostCode::kPathNotLocal, path);
    if (GhostPathOnSystemDrive(path))
        return Refused(backup ? GhostCode::kBackupOnSystem : GhostCode::kRestoreOnSystem, TheApp().systemDrive);
    if (backup) {
        // LocalFullPath guarantees a backslash at index 2, so find_last_of always finds one. For
        // "D:\img" the folder is "D:", and it is tested as "D:\" because "D:" alone names that
        // drive's current directory.
        const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
        if (!IsFolder(folder.size() == 2 ? folder + L"\\" : folder)) return Refused(GhostCode::kFolderMissing, folder);
        return Done();
    }
    // A restore image must exist and yield at least one byte. An empty file is therefore refused
    // as unreadable.
    if (!IsFile(path)) return Refused(GhostCode::kImageNotFound, path);
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    char first = 0;
    DWORD read = 0;
    if (!file || !ReadFile(file.Get(), &first, 1, &read, nullptr) || read != 1)
        return Refused(GhostCode::kImageUnreadable, path);
    return Done();
}

}  // namespace

// The first two characters are compared without case, so "c:\x" against "C:" matches at once.
// Either string shorter than two characters gives false.
bool GhostPathOnSystemDrive(const std::wstring& path) {
    const std::wstring& system = TheApp().systemDrive;
    if (system.size() < 2 || path.size() < 2) return false;
    if (SameTextIgnoringCase(path.substr(0, 2), system.substr(0, 2))) return true;
    // A second letter of the system volume (a substitute drive) or a folder mounted from it names the
    // same volume.
    const std::wstring pathVolume = VolumeIdentity(path);
    const std::wstring systemVolume = VolumeIdentity(system.substr(0, 2) + L"\\");
    // An empty identity for the path never matches, so two volumes whose identities both come back
    // empty are not taken to be the same.
    return !pathVolume.empty() && SameTextIgnoringCase(pathVolume, systemVolume);
}

// Any format other than 2 gets the first extension.
std::wstring GhostImageExtension(int format) { return Text(format == 2 ? lit::GhostExtension2 : lit::GhostExtension1); }

std::wstring WithGhostImageExtension(const std::wstring& path, int format) {
    const std::wstring extension = GhostImageExtension(format);
    // A path already ending with the extension, in any case, is returned unchanged, so the
    // extension is never doubled.
    return EndsWith(path, extension) ? path : path + extension;
}

std::wstring GhostSystemPartitionSize() {
    const CTarvikApp& app = TheApp();
    if (app.diskInventory) {
        const auto& records = app.diskInventory->Records();
        // A negative or too-large index falls through to the unknown-size text. sizeMB times 1024
        // times 1024 gives bytes, so 100 MB becomes 104857600.
        if (app.systemPartitionIndex >= 0 && static_cast<std::size_t>(app.systemPartitionIndex) < records.size())
            return FormatSize(static_cast<std::uint64_t>(records[static_cast<std::size_t>(app.systemPartitionIndex)].sizeMB *
                                                         1024.0 * 1024.0));
    }
    return Text(lit::GhostUnknownSize);
}

FlowResult CheckGhostJob(const GhostInputs& inputs) {
    // One hand-off at a time: a reinstall preparing its restart keeps the boot stores to itself.
    if (HandoffSession::Holder() != HandoffJob::kNone) return Refused(GhostCode::kBusy);
    return CheckImagePath(inputs);
}

std::vector<FlowFile> GhostFiles() {
    CTarvikApp& app = TheApp();
    std::vector<FlowFile> files;
    const auto add = [&files](COnlinefileinfo& entry) {
        // Each file is paired with its checking status, formatted from the entry's title.
        files.push_back({&entry, FormatLiteralW(lit::GhostStatusCheckingPattern, entry.title.c_str())});
    };
    // Each entry is added only when it exists: the PE entry when its index is in range, the extra
    // entry when its id is not empty. The list can therefore hold zero, one or two files.
    if (app.reinstallPeIndex >= 0 && static_cast<std::size_t>(app.reinstallPeIndex) < app.peEntries.size())
        add(app.peEntries[static_cast<std::size_t>(app.reinstallPeIndex)]);
    if (!app.sharedExtraEntry.id.empty()) add(app.sharedExtraEntry);
    return files;
}

FlowResult DownloadGhostFiles(FlowView& view) {
    CTarvikApp& app = TheApp();
    view.StepBegan(Text(lit::GhostStatusPreparing));
    FlowDownloadTexts texts;
    texts.progress = [](const DownloadEvent& event) {
        // A null entry gives an empty id. The same text is used when a file starts, so a starting
        // file shows its percent too.
        return FormatLiteralW(lit::GhostStatusDownloadingPattern, event.entry ? event.entry->id.c_str() : L"", event.percent);
    };
    texts.fileStarting = texts.progress;
    texts.verifying = [](const DownloadEvent& event) {
        return FormatLiteralW(lit::GhostStatusVerifyingPattern, event.entry ? event.entry->id.c_str() : L"");
    };
    texts.finished = Text(lit::GhostStatusDownloaded);
    // The Ghost files are checked against the catalogue's digests: their addresses are rewritten on
    // every system.
    const FlowDownloadResult result = DownloadFlowFiles(GhostFiles(), texts, DownloadQueueSettings{.rewriteAlways = true}, view);
    // Any outcome other than done or stopped is treated as a failure, logged, and split by its
    // failure kind below.
    switch (result.outcome) {
        case FlowOutcome::kDone: return Done();
        case FlowOutcome::kStopped: return Ended(FlowOutcome::kStopped, GhostCode::kStopped);
        default: break;
    }
    if (result.failure == DownloadFailure::EngineUnavailable) {
        app.programLog.Write(1, Text(lit::GhostLogEngineUnavailable).c_str());
        return Failed(GhostCode::kEngineUnavailable);
    }
    app.programLog.Write(1, Text(lit::GhostLogRequiredFailed).c_str(), result.failedId.c_str());
    // The failed file's id goes into the detail, and GhostFailureText puts it before the failure
    // text.
    return Failed(GhostCode::kDownloadFailed, result.failedId);
}

FlowResult ArmGhostHandoff(const GhostInputs& inputs, FlowView& view) {
    CTarvikApp& app = TheApp();
    // The same poll is passed to Arm so that the session can stop partway through its own work.
    const auto stopped = [&view] { return Stopping(view); };
    const auto undone = [&app] {
        app.programLog.Write(1, Text(lit::GhostLogUndone).c_str());
        return Ended(FlowOutcome::kStopped, GhostCode::kArmStopped);
    };
    view.StepBegan(Text(lit::GhostStatusSettings));
    // A stop this early returns before any session exists, so the boot stores are never touched.
    if (stopped()) return undone();

    const std::shared_ptr<HandoffSession> session = HandoffSession::Begin(HandoffJob::kGhost);
    // Begin can still return null after CheckGhostJob passed; this is reported as kBusy, the same
    // as the check.
    if (!session) return Failed(GhostCode::kBusy);
    HandoffPlan plan;
    plan.markerName = GhostMarkerName();
    if (inputs.job == GhostJob::kRestore) {
        plan.values = GhostRestoreHandoffValues(inputs.imagePath);
    } else {
        // Only a backup names a companion for its image, matching the extra file DescribeGhost
        // lists for backups.
        plan.companionFor = inputs.imagePath;
        plan.values = GhostBackupHandoffValues(inputs.imagePath);
    }
    view.StepBegan(Text(lit::GhostStatusBootEntry));
    switch (session->Arm(plan, stopped)) {
        case ArmResult::kArmed: break;
        case ArmResult::kStopped: return undone();
        // These three arm results all show the same boot-entry message. Any other non-armed result
        // becomes kHandoffFailed.
        case ArmResult::kNoImage:
        case ArmResult::kStoresNotSaved:
        case ArmResult::kNoBootEntry: return Failed(GhostCode::kNoBootEntry);
        default: return Failed(GhostCode::kHandoffFailed);
    }
    view.StepBegan(Text(lit::GhostStatusHandoff));
    view.Armed();
    // A stop either comes before the commit (and everything is undone) or the restart goes on.
    if (stopped() || !session->Commit()) {
        // A failed Commit is undone as well and reported as kArmStopped, the same as a stop.
        session->Undo();
        return undone();
    }
    // This is the last step reported. The restart itself is left to the caller.
    view.StepBegan(Text(lit::GhostStatusRestart));
    return Done();
}

FlowResult RunGhostAfterCheck(const GhostInputs& inputs, FlowView& view) {
    const FlowResult result = DownloadGhostFiles(view);
    if (result.outcome != FlowOutcome::kDone) return result;
    return ArmGhostHandoff(inputs, view);
}

FlowResult RunGhost(const GhostInputs& inputs, FlowView& view) {
    const FlowResult result = CheckGhostJob(inputs);
    if (result.outcome != FlowOutcome::kDone) return result;
    return RunGhostAfterCheck(inputs, view);
}

GhostPlan DescribeGhost(const GhostInputs& inputs) {
    const CTarvikApp& app = TheApp();
    GhostPlan plan;
    // The system drive is followed by its size in parentheses, or by the unknown-size text.
    plan.systemPartition = app.systemDrive + L" (" + GhostSystemPartitionSize() + L")";
    plan.image = inputs.imagePath;
    for (const FlowFile& file : GhostFiles())
        plan.downloads.push_back(EntryLocalPath(*file.entry) + L"  " + file.entry->title);
    // The marker and the hand-off file are written for both jobs; the companion file is written
    // only for a backup.
    plan.filesWritten = {MarkerFilePath(GhostMarkerName()), HandoffFilePath()};
    if (inputs.job == GhostJob::kBackup) plan.filesWritten.push_back(CompanionFilePath(inputs.imagePath));
    return plan;
}

std::wstring GhostFailureText(const FlowResult& result) {
    const std::wstring& detail = result.detail;
    switch (static_cast<GhostCode>(result.code)) {
        case GhostCode::kBusy: return Text(lit::GhostBusy);
        case GhostCode::kNoBackupPath: return Text(lit::GhostBackupMissing);
        case GhostCode::kNoRestoreImage: return Text(lit::GhostRestoreMissing);
        case GhostCode::kPathNotLocal: return FormatLiteralW(lit::GhostPathNotLocal, detail.c_str());
        case GhostCode::kBackupOnSystem: return FormatLiteralW(lit::GhostBackupOnSystem, detail.c_str());
        case GhostCode::kRestoreOnSystem: return FormatLiteralW(lit::GhostRestoreOnSystem, detail.c_str());
        case GhostCode::kFolderMissing: return FormatLiteralW(lit::GhostFolderMissing, detail.c_str());
        case GhostCode::kImageNotFound: return FormatLiteralW(lit::GhostRestoreNotFound, detail.c_str());
        case GhostCode::kImageUnreadable: return FormatLiteralW(lit::GhostRestoreUnreadable, detail.c_str());
        case GhostCode::kEngineUnavailable: return Text(lit::GhostEngineUnavailable);
        // The detail holds the failed file's id, which is placed before the text.
        case GhostCode::kDownloadFailed: return detail + Text(lit::GhostRequiredFailed);
        case GhostCode::kNoBootEntry: return Text(lit::GhostNoBootEntry);
        case GhostCode::kHandoffFailed: return Text(lit::GhostHandoffFailed);
        case GhostCode::kArmStopped:
        case GhostCode::kStopped: return Text(lit::GhostStatusStopped);
        // kNone, and any code outside the enum, gives an empty string.
        case GhostCode::kNone: break;
    }
    return {};
}
