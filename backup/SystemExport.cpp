#include "backup/SystemExport.h"

#include <windows.h>

#include <cstdarg>
#include <cwchar>

#include "foundation/FileUtils.h"
#include "foundation/ProcessUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/SystemFolders.h"
#include "framework/Handles.h"
#include "framework/TextConvert.h"
#include "texts/handoff_texts.h"
#include "texts/systemexport_texts.h"

namespace {

constexpr DWORD kFirstPnpUtilExportBuild = 14393;  // Windows 10 1607

std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

// Removes a part's earlier export: its folder, manifest, list of missing files and staging folder.
void RemoveEarlierExport(const std::wstring& folder, const std::wstring& staging) {
    if (IsFolder(folder)) DeleteTree(folder);
    if (IsFolder(staging)) DeleteTree(staging);
    DeleteFileW((folder + Text(lit::BackupManifestSuffix)).c_str());
    DeleteFileW((folder + Text(lit::BackupFailedSuffix)).c_str());
}

// The reason a tool run gives for a part that is not (wholly) exported.
std::wstring ToolFailureReason(const std::wstring& tool, int exitCode) {
    std::wstring reason;
    if (exitCode == kRunNotStarted) reason = FormatLiteralW(lit::ExportReasonToolNotStarted, tool.c_str());
    else if (exitCode == kRunTimedOut) reason = FormatLiteralW(lit::ExportReasonToolTimeout, tool.c_str());
    else reason = FormatLiteralW(lit::ExportReasonToolFailed, tool.c_str(), exitCode);
    return reason;
}

// The tool's file name and its arguments for a part; an empty name when the part cannot be exported.
void ToolFor(ExportPart part, DriverExportTool driverTool, const ExportRequest& request, const std::wstring& staging,
             std::wstring& tool, std::wstring& arguments) {
    if (part == ExportPart::kWifi) {
        tool = Text(lit::ExportNetshTool);
        arguments = FormatLiteralW(lit::ExportNetshArgs, staging.c_str());
        if (request.wifiKeys) arguments += Text(lit::ExportNetshKeyArg);
    } else if (driverTool == DriverExportTool::kPnpUtil) {
        tool = Text(lit::ExportPnpTool);
        arguments = FormatLiteralW(lit::ExportPnpArgs, staging.c_str());
    } else if (driverTool == DriverExportTool::kDism) {
        tool = Text(lit::ExportDismTool);
        arguments = FormatLiteralW(lit::ExportDismArgs, staging.c_str());
    }
}

// A folder the tools' command lines can carry in quotes: a full path, no quote in it, no separator at
// its end (which would escape the closing quote).
bool QuotablePath(const std::wstring& path) {
    return path.size() >= 3 && path[1] == L':' && path.find(L'"') == std::wstring::npos && path.back() != L'\\' &&
           path.back() != L'/';
}

ExportPartResult ExportPartOf(Machine& machine, const ExportRequest& request, ExportView& view, ExportPart part,
                              DriverExportTool driverTool) {
    ExportPartResult result;
    result.part = part;
    result.folder = request.backupFolder + Text(part == ExportPart::kDrivers ? lit::ExportFolderDrivers : lit::ExportFolderWifi);
    const std::wstring staging = result.folder + Text(lit::ExportStagingSuffix);
    const auto fail = [&result](const std::wstring& reason) {
        result.outcome = ExportOutcome::kFailed;
        result.problems.push_back({L"", reason});
        return result;
    };
    RemoveEarlierExport(result.folder, staging);

    std::wstring tool, arguments;
    ToolFor(part, driverTool, request, staging, tool, arguments);
    if (tool.empty()) return fail(Text(lit::ExportReasonNotOffered));
    // Without a wireless service or a saved network the network shell only fails: nothing to save.
    if (part == ExportPart::kWifi && machine.SavedWifiProfileCount() == 0) {
        result.outcome = ExportOutcome::kNothing;
        return result;
    }
    if (!QuotablePath(staging) || !CreateDirectoryW(staging.c_str(), nullptr))
        return fail(FormatLiteralW(lit::ExportReasonFolder, staging.c_str()));
    if (view.StopRequested()) {
        DeleteTree(staging);
        result.outcome = ExportOutcome::kStopped;
        return result;
    }

    view.StepBegan(part, ExportStep::kExporting, 0, 0);
    const int exitCode = machine.RunTool(NativeSystemPath(tool), arguments, ToolOutput::Ignore, request.showToolWindows).exitCode;
    std::vector<_File_PATH_INFO> exported;
    FindFilesRecursive(staging, exported);
    if (exitCode != 0) result.problems.push_back({L"", ToolFailureReason(tool, exitCode)});
    if (exported.empty()) {
        DeleteTree(staging);
        result.outcome = exitCode != 0 ? ExportOutcome::kFailed : ExportOutcome::kNothing;
        return result;
    }

    // What the tool left (also after a failure: a part of the drivers is better than none) is saved
    // the way the user folders are.
    const FolderBackupResult copied = BackupFolderWithManifest(
        staging, result.folder,
        [&view, part](BackupPhase phase, std::size_t number, std::size_t count) {
            view.StepBegan(part, phase == BackupPhase::Copying ? ExportStep::kCopying : ExportStep::kChecking, number, count);
        },
        [&view] { return view.StopRequested(); });
    // The staging folder may hold Wi-Fi keys in clear: it never stays.
    DeleteTree(staging);
    if (copied.stopped) {
        result.outcome = ExportOutcome::kStopped;
        return result;
    }
    result.manifestPath = copied.manifestPath;
    result.savedFiles = copied.verified;
    result.problems.insert(result.problems.end(), copied.problems.begin(), copied.problems.end());
    if (result.problems.empty()) result.outcome = ExportOutcome::kSaved;
    else result.outcome = copied.verified > 0 ? ExportOutcome::kIncomplete : ExportOutcome::kFailed;
    return result;
}

}  // namespace

DriverExportTool DriverExportToolFor(const WindowsVersion& version) {
    if (version.major > 10 || (version.major == 10 && version.build >= kFirstPnpUtilExportBuild))
        return DriverExportTool::kPnpUtil;
    if (version.major == 10 || (version.major == 6 && version.minor >= 3)) return DriverExportTool::kDism;
    return DriverExportTool::kNone;
}

ExportOffer DescribeExportOffer(Machine& machine) {
    ExportOffer offer;
    WindowsVersion version;
    offer.driversOffered = machine.RunningWindowsVersion(version) && DriverExportToolFor(version) != DriverExportTool::kNone;
    offer.adapters = machine.NetworkAdapters();
    return offer;
}

std::wstring AdapterSummary(const std::vector<NetworkAdapter>& adapters) {
    if (adapters.empty()) return Text(lit::ExportNoAdapters);
    const std::wstring thirdParty = Text(lit::ExportThirdPartyPrefix);
    std::wstring summary = Text(lit::ExportAdaptersIntro);
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        const NetworkAdapter& adapter = adapters[i];
        if (i > 0) summary += Text(lit::ExportAdapterSeparator);
        const bool fromOutside = _wcsnicmp(adapter.driverInf.c_str(), thirdParty.c_str(), thirdParty.size()) == 0;
        summary += FormatLiteralW(fromOutside ? lit::ExportAdapterItem : lit::ExportAdapterInbox, adapter.name.c_str(),
                                  adapter.driverInf.c_str());
    }
    return summary;
}

std::wstring ExportPartName(ExportPart part) {
    return Text(part == ExportPart::kDrivers ? lit::ExportPartDrivers : lit::ExportPartWifi);
}

const ExportPartResult* ExportResult::Part(ExportPart part) const {
    for (const ExportPartResult& result : parts)
        if (result.part == part) return &result;
    return nullptr;
}

bool ExportResult::Saved(ExportPart part) const {
    const ExportPartResult* result = Part(part);
    return result && (result->outcome == ExportOutcome::kSaved || result->outcome == ExportOutcome::kIncomplete);
}

ExportResult ExportDriversAndWifi(Machine& machine, const ExportRequest& request, ExportView& view) {
    ExportResult result;
    WindowsVersion version;
    const DriverExportTool driverTool =
        machine.RunningWindowsVersion(version) ? DriverExportToolFor(version) : DriverExportTool::kNone;
    // The user-folder backup may not have made the folder yet (no folder ticked).
    if (!IsFolder(request.backupFolder)) CreateDirectoryW(request.backupFolder.c_str(), nullptr);
    const ExportPart parts[] = {ExportPart::kDrivers, ExportPart::kWifi};
    for (const ExportPart part : parts) {
        if (!(part == ExportPart::kDrivers ? request.drivers : request.wifi)) continue;
        result.parts.push_back(ExportPartOf(machine, request, view, part, driverTool));
        if (result.parts.back().outcome == ExportOutcome::kStopped) {
            result.stopped = true;
            return result;
        }
    }

    // The restore files stand beside the parts while a part is saved; otherwise earlier ones go.
    const std::wstring script = request.backupFolder + Text(lit::ExportScriptName);
    const std::wstring notes = request.backupFolder + Text(lit::ExportNotesName);
    if (!result.Saved(ExportPart::kDrivers) && !result.Saved(ExportPart::kWifi)) {
        DeleteFileW(script.c_str());
        DeleteFileW(notes.c_str());
        return result;
    }
    std::wstring notesText = Text(lit::ExportNotesText);
    if (result.Saved(ExportPart::kWifi)) notesText += Text(request.wifiKeys ? lit::ExportNotesClearKeys : lit::ExportNotesNoKeys);
    if (WriteWholeFile(script, WideToUtf8(Text(lit::ExportScriptText)))) result.restoreScript = script;
    else result.problems.push_back({script, Text(lit::ExportReasonRestoreFile)});
    if (WriteWholeFile(notes, "\xEF\xBB\xBF" + WideToUtf8(notesText))) result.restoreNotes = notes;
    else result.problems.push_back({notes, Text(lit::ExportReasonRestoreFile)});
    return result;
}
