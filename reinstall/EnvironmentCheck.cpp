/*
 * Runs the environment check once per call on the application object. A fresh CheckSteps walks the
 * steps in a fixed order and stores each finding in the application: system partition, OS family,
 * disk form, memory, work folder, catalogue state and USB-only mode. It reports each finding to
 * the view as a row or an event. Every report first checks for a stop from the view or the
 * program, and a stop or a false answer returns the result as it stands, with its outcome still at
 * the default kStopped. Only the last step sets the outcome.
 */
#include "reinstall/EnvironmentCheck.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "app/TarvikApp.h"
#include "catalog/CatalogueFiles.h"
#include "catalog/CatalogueLoader.h"
#include "catalog/FileDigest.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/Settings.h"
#include "foundation/TextUtils.h"
#include "inspect/DiskInventory.h"
#include "inspect/InspectText.h"
#include "inspect/MachineProfile.h"
#include "inspect/WmiQuery.h"
#include "texts/checkpage_texts.h"
#include "texts/inspect_texts.h"

namespace {

constexpr DWORD kBusTypeUsb = 7;

std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

bool SameDrive(const std::wstring& a, const std::wstring& b) {
    // The comparison is ordinal with case ignored, so "c:" matches "C:".
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to) {
    // An empty pattern would match at every position and never end, so the text comes back
    // unchanged.
    if (from.empty()) return text;
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not replaced again: "aa" with "a" replaced by "ab" gives "abab".
    for (std::size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class CheckSteps {
public:
    CheckSteps(CheckView& view, FileDigest& hasher) : view_(view), hasher_(hasher), app_(TheApp()) {}
    CheckResult Run();

private:
    bool Stopping() const { return view_.Stopping() || app_.StopRequested(); }
    // A kResult line is kept in the result before the view sees it, even when the view then asks
    // to end. The method returns true only when the view accepts and no stop came during its call.
    bool Report(CheckEvent event, int row = -1, const std::wstring& value = {}, bool passed = true) {
        if (Stopping()) return false;
        if (event == CheckEvent::kResult) result_.resultLines.push_back(value);
        return view_.Report({event, row, value, passed}) && !Stopping();
    }
    bool Row(int row, const std::wstring& value, bool passed) { return Report(CheckEvent::kRowDone, row, value, passed); }
    bool UsbMakerOnly();
    // The first installer environment at position 1 or 2 with a local copy; -1 when none.
    int ChooseLocalEnvironment();

    CheckView& view_;
    FileDigest& hasher_;
    CTarvikApp& app_;
    CheckResult result_;
};

CheckResult CheckSteps::Run() {
    CTarvikApp& app = app_;
    app.programLog.Write(1, Text(lit::CheckLogStarted).c_str());

    // 1. Preparation: nothing to go on with until the check says so.
    if (!Report(CheckEvent::kBegun)) return result_;
    // This is cleared at the start so that a run after an earlier USB-only result begins without
    // that mode; only UsbMakerOnly sets it again.
    app.offlineUsbMode = 0;
    std::optional<CWmiQuery> wmi;
    // The WMI query lives in an optional so that it can be released once the memory row no longer
    // needs it.
    wmi.emplace();

    // 2. The running Windows.
    std::wstring system;
    DescribeSystem(*wmi, system);
    if (!Row(0, system, true)) return result_;

    // 3. The system drive and its partition.
    std::wstring drive = Text(lit::CheckSystemDrivePrefix) + app.systemDrive;
    EnableSystemPrivileges();
    CDiskInventory& inventory = *app.diskInventory;
    inventory.RefreshAll();
    const std::vector<total_partition_info>& records = inventory.Records();
    int systemIndex = -1;
    // The first record whose letter matches the system drive wins. When none does, the index stays
    // -1, which fails row 1 and leaves later steps without a partition style, bus type or disk
    // model.
    for (std::size_t i = 0; i < records.size() && systemIndex < 0; ++i) {
        if (SameDrive(records[i].letter, app.systemDrive)) systemIndex = static_cast<int>(i);
    }
    app.systemPartitionIndex = systemIndex;
    if (systemIndex >= 0) {
        drive += Text(lit::CheckSystemDriveInfix) + records[systemIndex].partitionKey;
    } else {
        drive += Text(lit::CheckSystemDriveNotFound);
    }
    if (!Row(1, drive, systemIndex >= 0)) return result_;

    // 4. Volumes protected by drive encryption, and the partition form.
    int protectedVolumes = 0;
    int gpt = 0;
    std::wstring platform;
    const std::wstring noLetter = CDiskInventory::NoLetter();
    for (const total_partition_info& record : records) {
        // USB volumes and records without a letter are not queried, and only a kVolumeProtected
        // answer is counted.
        if (record.busType == kBusTypeUsb || record.letter == noLetter) continue;
        ULONG status = 0;
        if (QueryVolumeProtection(app.machine, record.letter, status, &app.programLog) == kVolumeProtected)
            ++protectedVolumes;
    }
    DescribePlatform(*wmi, platform);
    // With no records the style could not be read and row 2 fails. With records but no system
    // partition nothing is appended, gpt stays 0 and the row still passes.
    if (records.empty()) {
        platform += Text(lit::CheckStyleFailed);
    } else if (systemIndex >= 0) {
        gpt = records[systemIndex].partitionStyle != 0 ? 1 : 0;
        platform += Text(gpt ? lit::CheckStyleGpt : lit::CheckStyleMbr);
    }
    if (!Row(2, platform, !records.empty())) return result_;

    // 5. The installed Windows and what the catalogue will be chosen by.
    app.osName = CDiskInventory::DetectInstalledOs(app.systemDrive);
    // An installed OS that matches one of three names sets the family flag to 1, which step 12
    // reads as a Windows started through boot.ini.
    const bool olderFamily = app.osName == Text(lit::InspectOsName1) || app.osName == Text(lit::InspectOsName2) ||
                             app.osName == Text(lit::InspectOsName3);
    app.osFamilyFlag = olderFamily ? 1 : 0;
    app.systemDiskGpt = gpt;
    app.systemDiskBusType = systemIndex >= 0 ? records[systemIndex].busType : 0;

    // 6. The main board; placeholder texts of the firmware read as unknown.
    std::wstring board;
    wmi->QueryProperty(Text(lit::ProfileBoardClass), Text(lit::ProfileBoardProperty), board);
    board = TrimText(board);
    const char* const replacements[][2] = {{lit::CheckBoardPlaceholder1, lit::CheckBoardReplacement1},
                                           {lit::CheckBoardPlaceholder2, lit::CheckBoardReplacement2},
                                           {lit::CheckBoardPlaceholder3, lit::CheckBoardReplacement3}};
    // The pairs are applied in order, each over the result of the one before.
    for (const auto& replacement : replacements) board = ReplaceAll(board, Text(replacement[0]), Text(replacement[1]));
    app.machineText = board;
    if (!Row(3, board, true)) return result_;

    // 7. The processor.
    std::wstring processor;
    wmi->QueryProperty(Text(lit::ProfileProcessorClass), Text(lit::ProfileProcessorProperty), processor);
    if (!Row(4, TrimText(processor), true)) return result_;

    // 8. The memory.
    std::uint64_t memory = 0;
    if (app.machine) QueryInstalledMemory(*app.machine, memory, app.osFamilyFlag);
    app.memoryBytes = memory;
    // The WMI session is released here because no later step queries it.
    wmi.reset();
    if (!Row(5, FormatSize(memory), true)) return result_;

    // 9. The system disk.
    const std::wstring disk = Text(lit::CheckDiskPrefix) +
                              (systemIndex >= 0 ? records[systemIndex].model : Text(lit::CheckDiskUnknown));
    if (!Row(6, disk, true)) return result_;

    // 10. The work folder.
    app.workDir = inventory.ChooseWorkDir(app.workDirName, systemIndex, kCheckWorkDirMinimumMiB);
    // With placement 0 the work folder becomes the program folder. Every other placement, 3
    // included, counts as lettered for the digest cache and passes the work-folder row.
    const int placement = app.workDirPlacement;
    if (placement == 0) app.workDir = app.programDir;
    UseDigestCacheFor(app.workDir, placement != 0);
    if (!Report(CheckEvent::kWorkDirDone, kCheckWorkDirRow, app.workDir, placement != 0)) return result_;

    // 11. The catalogue.
    const bool loaded = FetchCatalogue() != 0;
    // A failed fetch clears catalogueLoaded. The row then shows the recorded problem when there is
    // one, otherwise the generic unreachable text.
    if (!loaded) app.catalogueLoaded = 0;
    const std::wstring network = loaded ? Text(lit::CheckReachable)
                                 : app.catalogueProblem.empty() ? Text(lit::CheckUnreachable)
                                                                : app.catalogueProblem;
    if (!Row(8, network, loaded)) return result_;

    // 12. The outcome. A Windows that starts through boot.ini has no boot store for the one-time
    // entry: neither the reinstall nor the Ghost jobs can hand over to the installer environment there.
    const bool legacyBoot = app.osFamilyFlag == 1;
    CheckOutcome outcome = CheckOutcome::kNotReady;
    // Ready needs all three conditions: the catalogue loaded, the work folder at placement 1 or 2,
    // and no boot.ini start. Example: catalogue loaded, placement 3 and family flag 0 give the
    // not-ready line, a warning on the work-folder row and the USB-only outcome.
    if (app.catalogueLoaded && (placement == 1 || placement == 2) && !legacyBoot) {
        if (!Report(CheckEvent::kReady)) return result_;
        outcome = CheckOutcome::kReady;
    } else {
        if (!Report(CheckEvent::kResult, -1, Text(lit::CheckNotReady))) return result_;
        if (placement == 0) {
            if (!Report(CheckEvent::kResult, -1, Text(lit::CheckNoWorkDir))) return result_;
        } else if (app.catalogueLoaded) {
            // The work folder could only go to the system drive, or the Windows starts through boot.ini:
            // that row, not a tick, says why.
            if (legacyBoot && !Report(CheckEvent::kRowWarning, 0, Text(lit::CheckWarnLegacyBoot))) return result_;
            if (placement == 3 &&
                !Report(CheckEvent::kRowWarning, kCheckWorkDirRow, Text(lit::CheckWarnWorkDirOnSystem)))
                return result_;
            if (!UsbMakerOnly()) return result_;
            outcome = CheckOutcome::kUsbOnly;
            if (legacyBoot && !Report(CheckEvent::kResult, -1, Text(lit::CheckLegacyBoot))) return result_;
        } else {
            // Without a catalogue, a local copy of an installer environment can still make the USB
            // maker usable; its index goes to usbPeIndex.
            const int chosen = ChooseLocalEnvironment();
            if (Stopping()) return result_;
            if (chosen >= 0) {
                app.usbPeIndex = chosen;
                if (!UsbMakerOnly()) return result_;
                outcome = CheckOutcome::kUsbOnly;
            } else if (!Report(CheckEvent::kResult, -1, Text(lit::CheckNoLocalEnvironment))) {
                return result_;
            }
        }
    }

    // 13. A work folder on a lettered partition: the log, the program's copy and the settings go there.
    if (placement == 1 || placement == 2) {
        app.UseWorkFolderLog(app.workDir + Text(lit::CheckLogFileName));
        if (!Report(CheckEvent::kWorkDirReady)) return result_;
        const SettingsBasics basics{app.bootTitle, app.personalKey, app.contactInfo, app.settingsFixedFirst,
                                    app.settingsFixedSecond};
        WriteSettingsBasics(SettingsFilePath(app.workDir, app.settingsFileName), basics, app.worldKey);
    }

    // 14. Protected volumes hold the restart back until the protected-volume answer lets it go.
    if (protectedVolumes > 0) {
        if (!Report(CheckEvent::kProtectedVolumes, protectedVolumes)) return result_;
    } else {
        SetEvent(app.readyEvent.Get());
    }

    // 15. The end.
    app.programLog.Write(1, Text(lit::CheckLogFinished).c_str(), app.workDir.c_str(), placement, app.catalogueLoaded,
                         protectedVolumes);
    result_.outcome = outcome;
    result_.protectedVolumes = protectedVolumes;
    // kEnded goes straight to the view, without the stop check, and its answer is ignored.
    view_.Report(CheckReport{CheckEvent::kEnded, -1, {}, true});
    return result_;
}

// offlineUsbMode is set only after the view accepts kUsbOnlyBegun; a false answer ends the check
// with the default kStopped outcome.
bool CheckSteps::UsbMakerOnly() {
    if (!Report(CheckEvent::kUsbOnlyBegun, -1, Text(lit::CheckUsbOnly))) return false;
    app_.offlineUsbMode = 1;
    return Report(CheckEvent::kUsbOnlyReady);
}

int CheckSteps::ChooseLocalEnvironment() {
    // The first record (the lightest environment) is never chosen for a USB drive made offline.
    const std::size_t count = std::min<std::size_t>(app_.peEntries.size(), 3);
    for (std::size_t i = 0; i < count && !Stopping(); ++i) {
        COnlinefileinfo& entry = app_.peEntries[i];
        // An entry already checked keeps its state, so it is not located again.
        if (entry.localState == kLocalNotChecked) LocateLocalCopy(entry, hasher_);
        if (i > 0 && (entry.localState == kLocalAccepted || entry.localState == kLocalVerified))
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

// A fresh CheckSteps is built for each call, so result lines never carry over from an earlier run.
CheckResult RunEnvironmentCheck(CheckView& view, FileDigest& hasher) { return CheckSteps(view, hasher).Run(); }

void UseDigestCacheFor(const std::wstring& workDir, bool onLetteredPartition) {
    const CTarvikApp& app = TheApp();
    // On a lettered partition the program folder is passed as the other folder. Otherwise a
    // fallback folder and fallback file and section names are used. In both cases the names are
    // prefixed with the entry prefix and keyed by the personal key.
    if (onLetteredPartition) {
        SetDigestCacheLocation(workDir, app.peFilePrefix + Text(lit::CheckCacheFile), app.programDir,
                               app.peFilePrefix + Text(lit::CheckCacheSection), app.personalKey);
    } else {
        SetDigestCacheLocation(workDir, app.peFilePrefix + Text(lit::CheckCacheFileFallback),
                               Text(lit::CheckCacheAltFolderFallback),
                               app.peFilePrefix + Text(lit::CheckCacheSectionFallback), app.personalKey);
    }
}
