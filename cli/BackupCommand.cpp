// tarvik-cli backup drivers|wifi DIR [--keys] [--machine FILE]: exports this PC's third-party drivers or
// its saved Wi-Fi profiles into DIR the way the reboot page does before a reinstall (the same job: the
// part's folder with its manifest, the restore script and the how-to), on this machine or on a simulated
// one. --keys puts the Wi-Fi keys into the profiles in clear.
#include <windows.h>

#include <iterator>
#include <memory>

#include "backup/SystemExport.h"
#include "cli/CliCommand.h"
#include "cli/CliMachine.h"
#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "texts/cli_texts.h"

namespace {

// The steps on standard output; a console stops the program itself on Ctrl+C.
class ConsoleExportView : public ExportView {
public:
    void StepBegan(ExportPart part, ExportStep step, std::size_t number, std::size_t count) override {
        if (step == ExportStep::kExporting) {
            CliOut(FormatLiteralW(lit::CliBackupExporting, ExportPartName(part).c_str()) + L"\n");
        } else if (CliOutIsConsole() || number == count) {
            const char* pattern = step == ExportStep::kCopying ? lit::CliBackupCopying : lit::CliBackupChecking;
            CliOut(FormatLiteralW(pattern, static_cast<unsigned>(number), static_cast<unsigned>(count)) +
                   (CliOutIsConsole() && number < count ? L"\r" : L"\n"));
        }
    }
    bool StopRequested() override { return false; }
};

// The folder as a full path without separators at its end; empty when it cannot be had.
std::wstring FullFolder(const std::wstring& folder) {
    wchar_t full[MAX_PATH * 2] = {};
    const DWORD length = GetFullPathNameW(folder.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
    if (length == 0 || length >= std::size(full)) return {};
    return WithoutTrailingSeparators(full);
}

}  // namespace

int RunBackup(const CliArguments& arguments) {
    const CliOptions options(arguments, {L"--machine"}, {L"--keys"});
    if (const std::wstring refusal = options.Refusal(2, 2); !refusal.empty()) return CliRefuse(refusal);
    const std::wstring& what = options.Words()[0];
    ExportRequest request;
    request.drivers = what == RevealLiteralW(lit::CliBackupDrivers);
    request.wifi = what == RevealLiteralW(lit::CliBackupWifi);
    if (!request.drivers && !request.wifi) return CliRefuse(FormatLiteralW(lit::CliBackupUnknownPart, what.c_str()));
    request.wifiKeys = options.Has(L"--keys");
    if (request.wifiKeys && !request.wifi) return CliRefuse(RevealLiteralW(lit::CliBackupKeysOnlyWifi));
    request.backupFolder = FullFolder(options.Words()[1]);
    if (request.backupFolder.empty() ||
        (!IsFolder(request.backupFolder) && !CreateDirectoryW(request.backupFolder.c_str(), nullptr))) {
        CliErr(FormatLiteralW(lit::CliBackupNoFolder, options.Words()[1].c_str()) + L"\n");
        return kCliFailure;
    }

    std::wstring error;
    const std::unique_ptr<Machine> machine = OpenCliMachine(options, error);
    if (!machine) {
        CliErr(error + L"\n");
        return kCliFailure;
    }
    ConsoleExportView view;
    const ExportResult result = ExportDriversAndWifi(*machine, request, view);
    bool complete = result.problems.empty();
    for (const ExportPartResult& part : result.parts) {
        for (const BackupProblem& problem : part.problems)
            CliErr(FormatLiteralW(lit::CliBackupNotSaved, ExportPartName(part.part).c_str(), problem.relativePath.c_str(),
                                  problem.reason.c_str()) + L"\n");
        switch (part.outcome) {
            case ExportOutcome::kSaved:
            case ExportOutcome::kIncomplete:
                CliOut(FormatLiteralW(lit::CliBackupSaved, static_cast<unsigned>(part.savedFiles), part.folder.c_str(),
                                      part.manifestPath.c_str()) + L"\n");
                break;
            case ExportOutcome::kNothing: CliOut(RevealLiteralW(lit::CliBackupNothing) + std::wstring(L"\n")); break;
            default: break;
        }
        complete = complete && (part.outcome == ExportOutcome::kSaved || part.outcome == ExportOutcome::kNothing);
    }
    for (const BackupProblem& problem : result.problems)
        CliErr(FormatLiteralW(lit::CliBackupNotSaved, L"", problem.relativePath.c_str(), problem.reason.c_str()) + L"\n");
    if (!result.restoreScript.empty()) CliOut(FormatLiteralW(lit::CliBackupRestoreScript, result.restoreScript.c_str()) + L"\n");
    return complete ? kCliSuccess : kCliFailure;
}
