// tarvik-cli ghost backup --target PATH | ghost restore --image PATH [...] --yes: the Ghost page's jobs
// without the window: the same check of the PC, the same image checks, the installer environment and
// the imaging support file fetched and verified, the hand-off and the restart. Without --yes it stops
// after the checks and says what it would do; nothing is changed then. The page's questions have their
// options here (--yes for the start, --overwrite for an existing backup file); without them the
// command refuses and names them.
#include <windows.h>

#include "backup/GhostFlow.h"
#include "catalog/FileDigest.h"
#include "cli/CliCommand.h"
#include "cli/CliProgram.h"
#include "cli/ConsoleFlowView.h"
#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/TextUtils.h"
#include "reinstall/BootHandoff.h"
#include "reinstall/ReinstallFlow.h"
#include "texts/cli_texts.h"

namespace {

constexpr int kCliRefusedByCheck = 3;

std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

// The path as the job gets it: full, from the current folder; empty stays empty (the job says so).
std::wstring FullPath(const std::wstring& path) {
    if (path.empty()) return path;
    wchar_t full[MAX_PATH] = {};
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    return length > 0 && length < MAX_PATH ? std::wstring(full, length) : path;
}

// A backup's image: the extension of either format kept, else the first format's added.
std::wstring BackupImagePath(const std::wstring& path) {
    const std::wstring second = GhostImageExtension(2);
    const bool isSecond = path.size() >= second.size() && SameTextIgnoringCase(path.substr(path.size() - second.size()), second);
    return WithGhostImageExtension(path, isSecond ? 2 : 1);
}

void PrintPlan(const GhostInputs& inputs, bool restart) {
    const GhostPlan plan = DescribeGhost(inputs);
    CliOut(Text(inputs.job == GhostJob::kBackup ? lit::CliGhostPlanBackup : lit::CliGhostPlanRestore) + L"\n");
    CliOut(FormatLiteralW(lit::CliGhostPlanSystem, plan.systemPartition.c_str()) + L"\n");
    CliOut(FormatLiteralW(lit::CliGhostPlanImage, plan.image.c_str()) + L"\n");
    const auto list = [](const char* header, const std::vector<std::wstring>& items) {
        CliOut(Text(header) + L"\n");
        for (const std::wstring& item : items) CliOut(FormatLiteralW(lit::CliPlanItem, item.c_str()) + L"\n");
    };
    list(lit::CliPlanDownloads, plan.downloads);
    list(lit::CliPlanWritten, plan.filesWritten);
    CliOut(Text(restart ? lit::CliPlanRestart : lit::CliPlanNoRestart) + L"\n");
}

int Refused(const std::wstring& why) {
    CliErr(FormatLiteralW(lit::CliReinstallRefused, why.c_str()) + L"\n");
    return kCliRefusedByCheck;
}

}  // namespace

int RunGhostCommand(const CliArguments& arguments) {
    const CliOptions options(arguments, {L"--target", L"--image", L"--catalogue", L"--tools", L"--machine"},
                             {L"--overwrite", L"--no-restart", L"--yes"});
    if (const std::wstring refusal = options.Refusal(1, 1); !refusal.empty()) return CliRefuse(refusal);
    GhostInputs inputs;
    const std::wstring word = options.Words()[0];
    if (word == Text(lit::CliGhostBackupWord)) {
        if (!options.Has(L"--target") || options.Has(L"--image")) return CliRefuse(Text(lit::CliGhostNeedsTarget));
        inputs.job = GhostJob::kBackup;
        inputs.imagePath = BackupImagePath(FullPath(options.Value(L"--target")));
    } else if (word == Text(lit::CliGhostRestoreWord)) {
        if (!options.Has(L"--image") || options.Has(L"--target")) return CliRefuse(Text(lit::CliGhostNeedsImage));
        inputs.job = GhostJob::kRestore;
        inputs.imagePath = FullPath(options.Value(L"--image"));
    } else {
        return CliRefuse(Text(lit::CliGhostNeedsJob));
    }
    const bool go = options.Has(L"--yes");
    const bool restart = !options.Has(L"--no-restart");

    CliProgram program;
    if (!program.Open(options)) return kCliFailure;
    CTarvikApp& app = program.App();
    ConsoleFlowView view;
    FileDigest hasher;
    // The Ghost page is offered once the check lets the reinstall go on: the same check here.
    FlowResult result = CheckForReinstall(view, hasher);
    view.EndLine();
    if (result.outcome == FlowOutcome::kStopped) {
        CliErr(Text(lit::CliReinstallStopped) + L"\n");
        return kCliFailure;
    }
    if (result.outcome != FlowOutcome::kDone) return Refused(ReinstallFailureText(result));
    result = CheckGhostJob(inputs);
    if (result.outcome != FlowOutcome::kDone) return Refused(GhostFailureText(result));
    // The page's save dialog asks before it replaces a file.
    if (inputs.job == GhostJob::kBackup && IsFile(inputs.imagePath) && !options.Has(L"--overwrite")) {
        CliErr(FormatLiteralW(lit::CliGhostOverwrite, inputs.imagePath.c_str()) + L"\n");
        return kCliRefusedByCheck;
    }
    if (!go) {
        PrintPlan(inputs, restart);
        return kCliSuccess;
    }

    result = RunGhostAfterCheck(inputs, view);
    view.EndLine();
    switch (result.outcome) {
        case FlowOutcome::kDone: break;
        case FlowOutcome::kStopped: CliErr(Text(lit::CliReinstallStopped) + L"\n"); return kCliFailure;
        case FlowOutcome::kRefused: return Refused(GhostFailureText(result));
        case FlowOutcome::kFailed:
            CliErr(FormatLiteralW(lit::CliReinstallFailed, GhostFailureText(result).c_str()) + L"\n");
            return kCliFailure;
    }
    CliOut(Text(lit::CliReinstallDone) + L"\n");
    if (!restart) {
        CliOut(FormatLiteralW(lit::CliRestartLeft, MarkerFilePath(GhostMarkerName()).c_str(), HandoffFilePath().c_str()) + L"\n");
        if (inputs.job == GhostJob::kBackup)
            CliOut(L"  " + FormatLiteralW(lit::CliGhostCompanionLeft, CompanionFilePath(inputs.imagePath).c_str()) + L"\n");
        return kCliSuccess;
    }
    CliOut(Text(lit::CliRestarting) + L"\n");
    // The application object asks the machine for the restart as it goes, as the program does.
    app.restartOnExit = 1;
    return kCliSuccess;
}
