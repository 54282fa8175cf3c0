/*
 * Runs the reinstall as a chain of steps, each returning a FlowResult; the first result that is
 * not kDone ends the chain. The chain is: environment check, choice of image and environment,
 * download, protection removal, backup of user folders plus export of drivers and Wi-Fi profiles,
 * the question about files not saved, the wait for readiness, and finally arming and committing
 * the hand-off through HandoffSession. The steps share state on the app-wide object:
 * selectedOsIndex, reinstallPeIndex, selectedOsTab, userBackupDir and readyEvent. An unsignalled
 * readyEvent is read as protected volumes still waiting. The last functions map each ReinstallCode
 * to the texts shown.
 */
#include "reinstall/ReinstallFlow.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <utility>

#include "app/TarvikApp.h"
#include "backup/SystemExport.h"
#include "catalog/CatalogueFiles.h"
#include "catalog/CatalogueRecords.h"
#include "catalog/DownloadQueue.h"
#include "catalog/FileDigest.h"
#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/Settings.h"
#include "foundation/TextUtils.h"
#include "inspect/DiskInventory.h"
#include "reinstall/BootHandoff.h"
#include "reinstall/EnvironmentCheck.h"
#include "reinstall/FlowDownload.h"
#include "reinstall/HandoffSession.h"
#include "reinstall/UserFolderBackup.h"
#include "texts/app_texts.h"
#include "texts/download_texts.h"
#include "texts/handoff_texts.h"
#include "texts/systemexport_texts.h"

namespace {

// Compared with record.busType in DescribeReinstall, so boot stores on USB disks are not listed.
constexpr DWORD kBusTypeUsb = 7;
// How many of the files not saved the question names; the rest are in the list files.
constexpr std::size_t kProblemsShown = 8;

std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

FlowResult Ended(FlowOutcome outcome, ReinstallCode code, std::wstring detail = {}) {
    FlowResult result;
    result.outcome = outcome;
    result.code = static_cast<int>(code);
    result.detail = std::move(detail);
    return result;
}
FlowResult Failed(ReinstallCode code, std::wstring detail = {}) { return Ended(FlowOutcome::kFailed, code, std::move(detail)); }
FlowResult Refused(ReinstallCode code, std::wstring detail = {}) { return Ended(FlowOutcome::kRefused, code, std::move(detail)); }
FlowResult Stopped() { return Ended(FlowOutcome::kStopped, ReinstallCode::kStopped); }
FlowResult Done() { return FlowResult{}; }

// True when either the view was cancelled or the whole program was asked to stop. Every step polls
// this between its parts.
bool Stopping(const FlowView& view) { return view.Cancelled() || TheApp().StopRequested(); }

// The backed-up folders: destination subfolder and display name (desktop, documents, favourites).
struct UserFolder {
    const char* subfolder;
    const char* displayName;
};
// Indexed by the same option number as inputs.folders, so entry i names the folder chosen by
// choice i.
constexpr UserFolder kUserFolders[kUserFolderCount] = {
    {lit::RebootFolderDesktop, lit::RebootNameDesktop},
    {lit::RebootFolderDocuments, lit::RebootNameDocuments},
    {lit::RebootFolderFavorites, lit::RebootNameFavorites},
};

// The check's reports as the flow's steps.
class CheckSteps : public CheckView {
public:
    explicit CheckSteps(FlowView& view) : view_(view) {}
    // Only the row-done and work-dir-done events are shown, at the fixed percentage
    // kCheckRowProgress gives that row. A failed row becomes a warning, but the check goes on.
    // Returning false asks the check to stop.
    bool Report(const CheckReport& report) override {
        switch (report.event) {
            case CheckEvent::kRowDone:
            case CheckEvent::kWorkDirDone:
                view_.Progress(kCheckRowProgress[report.row], report.value);
                if (!report.passed) view_.Warning(report.value);
                break;
            default: break;
        }
        return !Stopping();
    }
    bool Stopping() const override { return view_.Cancelled() || TheApp().StopRequested(); }

private:
    FlowView& view_;
};

// The export's steps as the flow's progress.
class ExportSteps : public ExportView {
public:
    explicit ExportSteps(FlowView& view) : view_(view) {}
    // The exporting step opens a new step. The copying and checking steps report progress -1 (no
    // percentage) with an "n of m" counter.
    void StepBegan(ExportPart part, ExportStep step, std::size_t number, std::size_t count) override {
        const std::wstring name = ExportPartName(part);
        if (step == ExportStep::kExporting) {
            view_.StepBegan(Text(lit::ExportStatusExporting) + name + Text(lit::RebootStatusBackupSuffix));
            return;
        }
        const char* infix = step == ExportStep::kCopying ? lit::RebootStatusBackupCopying : lit::RebootStatusBackupChecking;
        view_.Progress(-1, Text(lit::RebootStatusBackupPrefix) + name + Text(infix) +
                               FormatLiteralW(lit::RebootStatusCounter, static_cast<unsigned>(number), static_cast<unsigned>(count)));
    }
    bool StopRequested() override { return Stopping(view_); }

private:
    FlowView& view_;
};

// A file of one folder that was not saved, with the folder's display name.
struct NotSaved {
    std::wstring folderName;
    std::wstring listFile;  // the folder's list of files not saved
    BackupProblem problem;
};

// Progress is number * 100 / count. For example, 3 of 12 files gives 25; a count of 0 gives 0.
// Each file not saved is logged and added to `notSaved` together with the folder's list-file path,
// destination plus the failed suffix.
void SaveUserFolder(const std::wstring& folder, const std::wstring& destination, const std::wstring& displayName,
                    FlowView& view, std::vector<NotSaved>& notSaved) {
    CTarvikApp& app = TheApp();
    const std::wstring prefix = Text(lit::RebootStatusBackupPrefix) + displayName;
    view.StepBegan(prefix + Text(lit::RebootStatusBackupSuffix));
    const FolderBackupResult result = BackupFolderWithManifest(
        folder, destination,
        [&](BackupPhase phase, std::size_t number, std::size_t count) {
            const int percent = count > 0 ? static_cast<int>(number * 100 / count) : 0;
            const char* infix = phase == BackupPhase::Copying ? lit::RebootStatusBackupCopying : lit::RebootStatusBackupChecking;
            view.Progress(percent, prefix + Text(infix) +
                                       FormatLiteralW(lit::RebootStatusCounter, static_cast<unsigned>(number),
                                                      static_cast<unsigned>(count)));
        },
        [&view] { return Stopping(view); }, FolderWalkRules{app.machine, VolumeIdentity(app.systemDrive + L"\\")});
    for (const BackupProblem& problem : result.problems) {
        app.programLog.Write(1, RevealLiteralW(lit::RebootLogNotSaved), problem.relativePath.c_str(), problem.reason.c_str());
        notSaved.push_back({displayName, destination + Text(lit::BackupFailedSuffix), problem});
    }
}

// Exports the drivers and Wi-Fi profiles asked for beside the user folders; what is not saved joins the
// list shown before the hand-off. The drivers' folder when they are saved, else empty.
std::wstring ExportDriversAndWifiProfiles(const ReinstallPreparationInputs& inputs, FlowView& view,
                                          std::vector<NotSaved>& notSaved) {
    CTarvikApp& app = TheApp();
    ExportRequest request;
    request.backupFolder = app.userBackupDir;
    request.drivers = inputs.drivers;
    request.wifi = inputs.wifi;
    request.wifiKeys = inputs.wifi && inputs.wifiKeys;
    request.showToolWindows = app.showToolWindows;
    // Wi-Fi keys are requested only when Wi-Fi profiles are. Nothing is exported when neither part
    // is chosen or there is no machine object.
    if ((!request.drivers && !request.wifi) || !app.machine) return {};
    ExportSteps steps(view);
    const ExportResult result = ExportDriversAndWifi(*app.machine, request, steps);
    for (const ExportPartResult& part : result.parts) {
        const std::wstring name = ExportPartName(part.part);
        for (const BackupProblem& problem : part.problems) {
            // Wi-Fi profiles are named after the networks: only the reason is logged.
            const std::wstring logged = part.part == ExportPart::kWifi ? std::wstring() : problem.relativePath;
            app.programLog.Write(1, RevealLiteralW(lit::ExportLogNotSaved), name.c_str(), logged.c_str(), problem.reason.c_str());
            notSaved.push_back({name, part.folder + Text(lit::BackupFailedSuffix), problem});
        }
    }
    // These problems belong to no part, so they carry no list file.
    for (const BackupProblem& problem : result.problems) {
        app.programLog.Write(1, RevealLiteralW(lit::RebootLogNotSaved), problem.relativePath.c_str(), problem.reason.c_str());
        notSaved.push_back({Text(lit::ExportRestoreFilesName), {}, problem});
    }
    const ExportPartResult* drivers = result.Part(ExportPart::kDrivers);
    // The drivers' folder is returned only when that part exists and was saved.
    return result.Saved(ExportPart::kDrivers) && drivers ? drivers->folder : std::wstring();
}

// The question about the files not saved, as the user reads it.
std::wstring NotSavedQuestion(const std::vector<NotSaved>& notSaved) {
    // At most kProblemsShown (8) files are named. For example, 11 entries give 8 lines plus a note
    // about 3 more. After that note comes the list file of each folder. Entries are appended
    // folder by folder, so skipping a repeat of the previous list file names each folder's list
    // once.
    std::wstring text = Text(lit::RebootNotSavedIntro) + L"\n";
    for (std::size_t i = 0; i < notSaved.size() && i < kProblemsShown; ++i) {
        const NotSaved& item = notSaved[i];
        text += FormatLiteralW(lit::RebootNotSavedLine, item.folderName.c_str(), item.problem.relativePath.c_str(),
                               item.problem.reason.c_str()) + L"\n";
    }
    if (notSaved.size() > kProblemsShown) {
        text += FormatLiteralW(lit::RebootNotSavedMore, static_cast<unsigned>(notSaved.size() - kProblemsShown)) + L"\n";
        std::wstring lastList;
        for (const NotSaved& item : notSaved) {
            if (item.listFile == lastList) continue;
            text += item.listFile + L"\n";
            lastList = item.listFile;
        }
    }
    return text + L"\n" + Text(lit::RebootNotSavedQuestion);
}

// An index is known only when it is non-negative and inside its list. Callers test this before
// indexing.
bool PeKnown(const CTarvikApp& app) {
    return app.reinstallPeIndex >= 0 && static_cast<std::size_t>(app.reinstallPeIndex) < app.peEntries.size();
}
bool OsKnown(const CTarvikApp& app) {
    return app.selectedOsIndex >= 0 && static_cast<std::size_t>(app.selectedOsIndex) < app.osEntries.size();
}

}  // namespace

// The check's result lines are joined with spaces into the refusal's detail.
FlowResult CheckForReinstall(FlowView& view, FileDigest& hasher) {
    CheckSteps steps(view);
    const CheckResult check = RunEnvironmentCheck(steps, hasher);
    if (check.outcome == CheckOutcome::kStopped) return Stopped();
    if (check.outcome == CheckOutcome::kReady) return Done();
    std::wstring lines;
    for (const std::wstring& line : check.resultLines) lines += (lines.empty() ? L"" : L" ") + line;
    return Refused(ReinstallCode::kCheckRefused, lines);
}

// userBackupDir is always set, even when `create` is false. CreateDirectoryW makes only the last
// level, so workDir must already exist.
void PrepareUserBackupFolder(bool create) {
    CTarvikApp& app = TheApp();
    app.userBackupDir = app.workDir + Text(lit::AppBackupSubPath);
    if (create && GetFileAttributesW(app.userBackupDir.c_str()) == INVALID_FILE_ATTRIBUTES)
        CreateDirectoryW(app.userBackupDir.c_str(), nullptr);
}

FlowResult ChooseReinstallImage(const ReinstallInputs& inputs) {
    CTarvikApp& app = TheApp();
    int chosen = -1;
    // Only the entries the selection page lists can be chosen.
    const std::size_t offered = std::min<std::size_t>(static_cast<std::size_t>(std::max(app.osEntryCount, 0)), app.osEntries.size());
    for (std::size_t i = 0; i < offered && chosen < 0; ++i)
        if (!inputs.imageId.empty() && app.osEntries[i].id == inputs.imageId) chosen = static_cast<int>(i);
    if (chosen < 0) return Refused(ReinstallCode::kUnknownImage, inputs.imageId);
    // A negative peIndex keeps the environment chosen earlier, which must still be known.
    if (inputs.peIndex >= 0) {
        if (static_cast<std::size_t>(inputs.peIndex) >= app.peEntries.size())
            return Refused(ReinstallCode::kUnknownEnvironment, std::to_wstring(inputs.peIndex));
        app.reinstallPeIndex = inputs.peIndex;
    }
    if (!PeKnown(app)) return Refused(ReinstallCode::kUnknownEnvironment, std::to_wstring(app.reinstallPeIndex));
    // Set only after both checks pass, so a refusal leaves the earlier image choice unchanged.
    app.selectedOsIndex = chosen;
    app.selectedOsTab = 1;  // as chosen from the category list: the image's dependency comes with it
    return Done();
}

// The order is image, environment, the image's dependency (only for tab 1 and an index in range),
// then the extra entry when it has an id.
std::vector<ReinstallFile> ReinstallFiles() {
    CTarvikApp& app = TheApp();
    std::vector<ReinstallFile> files;
    // The selection page lets the flow reach the download only with a valid choice; a stale index is
    // not trusted all the same.
    COnlinefileinfo* os = OsKnown(app) ? &app.osEntries[static_cast<std::size_t>(app.selectedOsIndex)] : nullptr;
    if (os) files.push_back({os, lit::DlItemOsPattern});
    if (PeKnown(app)) files.push_back({&app.peEntries[static_cast<std::size_t>(app.reinstallPeIndex)], lit::DlItemPePattern});
    if (os && app.selectedOsTab == 1 && os->dependencyIndex >= 0 &&
        os->dependencyIndex < static_cast<int>(app.dependencies.size()))
        files.push_back({&app.dependencies[static_cast<std::size_t>(os->dependencyIndex)], lit::DlItemDependencyPattern});
    if (!app.installExtraEntry.id.empty()) files.push_back({&app.installExtraEntry, lit::DlItemExtraPattern});
    return files;
}

// Each file is labelled with its pattern filled with the title, plus the checking suffix. Any
// outcome other than done or stopped is a failure naming the failed title.
FlowResult DownloadReinstallFiles(FlowView& view) {
    std::vector<FlowFile> files;
    for (const ReinstallFile& file : ReinstallFiles())
        files.push_back({file.entry, FormatLiteralW(file.itemPattern, file.entry->title.c_str()) + Text(lit::DlItemCheckingSuffix)});
    const FlowDownloadResult result = DownloadFlowFiles(files, DownloadPageTexts(), DownloadQueueSettings{}, view);
    switch (result.outcome) {
        case FlowOutcome::kDone: return Done();
        case FlowOutcome::kStopped: return Stopped();
        default: return Failed(ReinstallCode::kDownloadFailed, result.failedTitle);
    }
}

// Polls every countdownTickMs and shows the letter with its state. Only after every volume is done
// is readyEvent set, which is what the later readiness test and wait look for.
FlowResult OpenProtectedVolumes(ProtectionRemoval removal, FlowView& view) {
    CTarvikApp& app = TheApp();
    const std::vector<std::wstring> letters = ProtectedVolumeLetters();
    const bool removed = RemoveVolumeProtection(
        letters, removal, app.countdownTickMs,
        [&](std::size_t index, int percent, bool done, bool) {
            view.Progress(percent, letters[index] + L" " +
                                       Text(done ? (removal == ProtectionRemoval::kDecrypt ? lit::AdInfoStateDone
                                                                                           : lit::AdInfoStateSuspended)
                                                 : lit::AdInfoStateWorking));
        },
        [&view] { return Stopping(view); });
    if (!removed) return Failed(ReinstallCode::kProtectionNotRemoved);
    SetEvent(app.readyEvent.Get());
    return Done();
}

// Backups and the question come first, while nothing is changed yet. Then come the readiness wait
// and the arming. Commit is the last step.
FlowResult PrepareReinstallHandoff(const ReinstallPreparationInputs& inputs, FlowView& view) {
    CTarvikApp& app = TheApp();
    view.StepBegan(Text(lit::RebootStatusFirst));
    std::vector<NotSaved> notSaved;

    // 1. The user's folders, before anything changes.
    for (std::size_t option = 0; option < kUserFolderCount; ++option) {
        if (Stopping(view)) return Stopped();
        const UserFolderChoice& choice = inputs.folders[option];
        if (!choice.save) continue;
        // A ticked folder that cannot be found would be lost without a word.
        if (choice.path.empty() || !IsFolder(choice.path))
            return Failed(ReinstallCode::kFolderMissing, Text(kUserFolders[option].displayName));
        SaveUserFolder(choice.path, app.userBackupDir + Text(kUserFolders[option].subfolder),
                       Text(kUserFolders[option].displayName), view, notSaved);
    }
    if (Stopping(view)) return Stopped();
    const std::wstring driverFolder = ExportDriversAndWifiProfiles(inputs, view, notSaved);
    if (Stopping(view)) return Stopped();
    // Nothing is changed before the user has seen what would be lost.
    if (!notSaved.empty()) {
        const std::wstring question = NotSavedQuestion(notSaved);
        FlowAnswer answer = FlowAnswer::kUnanswered;
        if (inputs.goOnWithoutFiles) {
            answer = *inputs.goOnWithoutFiles ? FlowAnswer::kYes : FlowAnswer::kNo;
            view.Warning(question);
        } else {
            answer = view.Ask(FlowQuestion::kGoOnWithoutFiles, question, false);
        }
        if (answer == FlowAnswer::kUnanswered) return Refused(ReinstallCode::kFilesNotSavedUnanswered, question);
        if (answer == FlowAnswer::kNo) return Failed(ReinstallCode::kFilesNotSaved);
    }

    // Arming indexes osEntries with selectedOsIndex, so both indexes must still be known here.
    if (!PeKnown(app) || !OsKnown(app)) return Failed(ReinstallCode::kNoImage);

    // 2. The waits: nothing is armed while the program may still be closed.
    if (WaitForSingleObject(app.readyEvent.Get(), 0) == WAIT_TIMEOUT) {
        view.StepBegan(Text(lit::RebootStatusWaiting));
        if (!app.WaitForReady(INFINITE)) return Stopped();  // the program ends
    }
    if (Stopping(view)) return Stopped();

    // 3. The boot entries and the hand-off, one hand-off at a time; any failure undoes all of it.
    view.StepBegan(Text(lit::RebootStatusPreparing));
    // Null when another job holds the hand-off, reported as busy.
    const std::shared_ptr<HandoffSession> session = HandoffSession::Begin(HandoffJob::kReinstall);
    if (!session) return Failed(ReinstallCode::kBusy);
    HandoffPlan plan;
    plan.markerName = ReinstallMarkerName();
    plan.values = ReinstallHandoffValues(app.osEntries[static_cast<std::size_t>(app.selectedOsIndex)], driverFolder);
    // Any result but kArmed has already undone everything inside Arm, so each return below leaves
    // nothing armed. kStoresNotSaved is reported as kNoBootEntry.
    const ArmResult armed = session->Arm(plan, [&view] { return Stopping(view); });
    switch (armed) {
        case ArmResult::kArmed: break;
        case ArmResult::kStopped: return Failed(ReinstallCode::kArmStopped);
        case ArmResult::kNoImage: return Failed(ReinstallCode::kNoImage);
        case ArmResult::kStoresNotSaved:
        case ArmResult::kNoBootEntry: return Failed(ReinstallCode::kNoBootEntry);
        case ArmResult::kSettingsNotWritten: return Failed(ReinstallCode::kSettingsNotWritten, Text(lit::RebootWhatSettings));
        case ArmResult::kMarkerNotWritten: return Failed(ReinstallCode::kMarkerNotWritten, Text(lit::RebootWhatMarker));
        default: return Failed(ReinstallCode::kHandoffNotWritten, Text(lit::RebootWhatHandoff));
    }

    // 4. The restart is due: once committed, nothing is undone any more.
    view.Armed();
    // Commit returns false when the hand-off was undone first, for example by UndoActive from
    // another thread. A stop noticed after arming also undoes it.
    if (Stopping(view) || !session->Commit()) {
        session->Undo();
        return Failed(ReinstallCode::kArmStopped);
    }
    view.StepBegan(Text(lit::RebootStatusFinal));
    return Done();
}

// Describes the reinstall without changing anything. A boot store is listed when the file exists
// on a lettered, non-USB volume; the set keeps each store once. Sizes are sizeMB * 1024 * 1024
// bytes.
ReinstallPlan DescribeReinstall(const ReinstallInputs& inputs) {
    CTarvikApp& app = TheApp();
    ReinstallPlan plan;
    const auto named = [](const COnlinefileinfo& entry) { return entry.title + L" (" + entry.fileName + L")"; };
    if (OsKnown(app)) plan.image = named(app.osEntries[static_cast<std::size_t>(app.selectedOsIndex)]);
    if (PeKnown(app)) plan.environment = named(app.peEntries[static_cast<std::size_t>(app.reinstallPeIndex)]);
    std::set<std::wstring> stores;
    if (app.diskInventory) {
        const std::wstring noLetter = CDiskInventory::NoLetter();
        for (const total_partition_info& record : app.diskInventory->Records()) {
            plan.disks.push_back(record.partitionKey + L"  " + record.letter + L"  " + record.model + L"  " +
                                 FormatSize(static_cast<std::uint64_t>(record.sizeMB * 1024 * 1024)));
            if (record.busType == kBusTypeUsb || record.letter == noLetter || record.letter.empty()) continue;
            for (const char* name : {lit::HandoffStoreGpt, lit::HandoffStoreMbr}) {
                const std::wstring store = record.letter + Text(name);
                if (IsFile(store) && stores.insert(store).second) plan.bootStores.push_back(store);
            }
        }
    }
    for (const ReinstallFile& file : ReinstallFiles())
        plan.downloads.push_back(EntryLocalPath(*file.entry) + L"  " + file.entry->title);
    for (std::size_t option = 0; option < kUserFolderCount; ++option) {
        const UserFolderChoice& choice = inputs.preparation.folders[option];
        if (choice.save)
            plan.savedFolders.push_back(choice.path + L" -> " + app.userBackupDir + Text(kUserFolders[option].subfolder));
    }
    // This queries the protection of each lettered volume.
    plan.protectedVolumes = ProtectedVolumeLetters();
    plan.filesWritten = {MarkerFilePath(ReinstallMarkerName()), HandoffFilePath(),
                         SettingsFilePath(app.workDir, app.settingsFileName)};
    return plan;
}

// With checkOnly, the flow returns after the image choice, the backup folder name and the
// protection answer are settled, before anything is downloaded.
FlowResult RunReinstallAfterCheck(const ReinstallInputs& inputs, FlowView& view) {
    CTarvikApp& app = TheApp();
    FlowResult result = ChooseReinstallImage(inputs);
    if (result.outcome != FlowOutcome::kDone) return result;
    // Without the go-ahead the folder is only named (for what would be done), not made.
    PrepareUserBackupFolder(!inputs.checkOnly);
    // A protected volume needs its answer before anything is fetched or changed.
    const bool protectedVolumes = WaitForSingleObject(app.readyEvent.Get(), 0) == WAIT_TIMEOUT;
    if (protectedVolumes && !inputs.protection) return Refused(ReinstallCode::kProtectedUnanswered);
    if (inputs.checkOnly) return Done();
    result = DownloadReinstallFiles(view);
    if (result.outcome != FlowOutcome::kDone) return result;
    if (protectedVolumes) {
        result = OpenProtectedVolumes(*inputs.protection, view);
        if (result.outcome != FlowOutcome::kDone) return result;
    }
    return PrepareReinstallHandoff(inputs.preparation, view);
}

FlowResult RunReinstall(const ReinstallInputs& inputs, FlowView& view, FileDigest& hasher) {
    const FlowResult result = CheckForReinstall(view, hasher);
    if (result.outcome != FlowOutcome::kDone) return result;
    return RunReinstallAfterCheck(inputs, view);
}

// Codes not listed, including any added later, fall back to the stopped status.
const char* ReinstallStatusLiteral(ReinstallCode code) {
    switch (code) {
        case ReinstallCode::kFolderMissing: return lit::RebootStatusFolderMissing;
        case ReinstallCode::kFilesNotSaved:
        case ReinstallCode::kFilesNotSavedUnanswered:
        case ReinstallCode::kArmStopped:
        case ReinstallCode::kStopped: return lit::RebootStatusStopped;
        case ReinstallCode::kNoImage: return lit::RebootStatusNoImage;
        case ReinstallCode::kBusy: return lit::RebootStatusBusy;
        case ReinstallCode::kNoBootEntry: return lit::RebootStatusNoBootEntry;
        case ReinstallCode::kSettingsNotWritten:
        case ReinstallCode::kMarkerNotWritten:
        case ReinstallCode::kHandoffNotWritten: return lit::RebootStatusHandoffFailed;
        default: return lit::RebootStatusStopped;
    }
}

// Null means the code has no message of its own; ReinstallFailureText then uses the status text.
const char* ReinstallMessageLiteral(ReinstallCode code) {
    switch (code) {
        case ReinstallCode::kFolderMissing: return lit::RebootFolderMissingMessage;
        case ReinstallCode::kNoImage: return lit::RebootNoImageMessage;
        case ReinstallCode::kBusy: return lit::RebootBusyMessage;
        case ReinstallCode::kNoBootEntry: return lit::RebootNoBootEntryMessage;
        case ReinstallCode::kSettingsNotWritten:
        case ReinstallCode::kMarkerNotWritten:
        case ReinstallCode::kHandoffNotWritten: return lit::RebootHandoffFailedMessage;
        default: return nullptr;
    }
}

// Codes with their own flow texts are handled first. Otherwise the message, when there is one, is
// filled with the detail; failing that, the status text is used.
std::wstring ReinstallFailureText(const FlowResult& result) {
    const auto code = static_cast<ReinstallCode>(result.code);
    switch (code) {
        case ReinstallCode::kCheckRefused: return result.detail;
        case ReinstallCode::kUnknownImage: return FormatLiteralW(lit::FlowUnknownImage, result.detail.c_str());
        case ReinstallCode::kUnknownEnvironment: return FormatLiteralW(lit::FlowUnknownEnvironment, result.detail.c_str());
        case ReinstallCode::kProtectedUnanswered: return Text(lit::FlowProtectedUnanswered);
        case ReinstallCode::kProtectionNotRemoved: return Text(lit::FlowProtectionNotRemoved);
        case ReinstallCode::kDownloadFailed: return FormatLiteralW(lit::FlowDownloadFailed, result.detail.c_str());
        case ReinstallCode::kFilesNotSavedUnanswered: return result.detail;
        default: break;
    }
    if (const char* message = ReinstallMessageLiteral(code)) return FormatLiteralW(message, result.detail.c_str());
    return Text(ReinstallStatusLiteral(code));
}
