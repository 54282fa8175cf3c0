// tarvik-cli reinstall --image ID [...] --yes: the reinstall the pages run, without the window: the same
// check, choice, downloads and verification, folders saved, protected volumes opened, hand-off and
// restart. Without --yes it stops after the check and says what it would do; nothing is changed then.
// A question the window would ask has an option here; without it the command refuses and names it.
#include <windows.h>
#include <shlobj.h>

#include "catalog/FileDigest.h"
#include "cli/CliCommand.h"
#include "cli/CliProgram.h"
#include "cli/ConsoleFlowView.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/TextUtils.h"
#include "reinstall/BootHandoff.h"
#include "reinstall/ReinstallFlow.h"
#include "texts/cli_texts.h"

namespace {

// This exit code separates a refusal by the check from success and from kCliFailure, so scripts
// can tell the cases apart.
constexpr int kCliRefusedByCheck = 3;
// The folder ids, the --backup words and inputs.folders are parallel arrays. Entry i of each
// describes the same folder, so they must stay in the same order.
constexpr int kUserFolderIds[kUserFolderCount] = {CSIDL_DESKTOPDIRECTORY, CSIDL_PERSONAL, CSIDL_FAVORITES};
constexpr const char* kFolderWords[kUserFolderCount] = {lit::CliBackupDesktop, lit::CliBackupDocuments, lit::CliBackupFavorites};

std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

// An empty path is returned when the shell cannot resolve the folder. The folder is still marked
// to be saved in that case.
std::wstring ShellFolder(int id) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, id, nullptr, 0, path))) return {};
    return path;
}

// Reads --backup's list into the folder choices; the refusal, or empty.
std::wstring ReadFolders(const std::wstring& list, ReinstallPreparationInputs& inputs) {
    // The list is split at commas. A repeated word just marks the same folder again. The first
    // unknown word ends the scan and becomes the refusal text.
    std::vector<std::wstring> words;
    SplitTokens(list, L",", words);
    for (const std::wstring& word : words) {
        bool known = false;
        for (std::size_t i = 0; i < kUserFolderCount; ++i) {
            if (word != Text(kFolderWords[i])) continue;
            known = true;
            inputs.folders[i].save = true;
            inputs.folders[i].path = ShellFolder(kUserFolderIds[i]);
        }
        if (!known) return FormatLiteralW(lit::CliUnknownFolder, word.c_str());
    }
    return {};
}

// The placeholder line is printed only when the list is empty and a placeholder was given.
// Otherwise an empty list shows just its header.
void PrintList(const char* header, const std::vector<std::wstring>& items, const char* whenEmpty = nullptr) {
    CliOut(Text(header) + L"\n");
    for (const std::wstring& item : items) CliOut(FormatLiteralW(lit::CliPlanItem, item.c_str()) + L"\n");
    if (items.empty() && whenEmpty) CliOut(FormatLiteralW(lit::CliPlanItem, Text(whenEmpty).c_str()) + L"\n");
}

// Disks, boot stores, downloads and written files are always listed, with boot stores falling back
// to a placeholder. Saved folders and protected volumes appear only when there are some.
void PrintPlan(const ReinstallPlan& plan, bool restart) {
    CliOut(Text(lit::CliPlanHeader) + L"\n");
    CliOut(FormatLiteralW(lit::CliPlanImage, plan.image.c_str()) + L"\n");
    CliOut(FormatLiteralW(lit::CliPlanEnvironment, plan.environment.c_str()) + L"\n");
    PrintList(lit::CliPlanDisks, plan.disks);
    PrintList(lit::CliPlanStores, plan.bootStores, lit::CliPlanNoStore);
    PrintList(lit::CliPlanDownloads, plan.downloads);
    if (!plan.savedFolders.empty()) PrintList(lit::CliPlanFolders, plan.savedFolders);
    if (!plan.protectedVolumes.empty()) PrintList(lit::CliPlanProtected, plan.protectedVolumes);
    PrintList(lit::CliPlanWritten, plan.filesWritten);
    CliOut(Text(restart ? lit::CliPlanRestart : lit::CliPlanNoRestart) + L"\n");
}

// Items are joined with ", ", and an empty vector yields an empty string.
std::wstring Joined(const std::vector<std::wstring>& items) {
    std::wstring text;
    for (const std::wstring& item : items) text += (text.empty() ? L"" : L", ") + item;
    return text;
}

}  // namespace

int RunReinstall(const CliArguments& arguments) {
    const CliOptions options(arguments,
                             {L"--image", L"--catalogue", L"--backup", L"--pe", L"--protected", L"--tools", L"--machine"},
                             {L"--drivers", L"--wifi", L"--accept-unsaved", L"--no-restart", L"--yes"});
    // Every option is validated before the program is opened, so a bad argument is refused without
    // touching the machine or the catalogue.
    if (const std::wstring refusal = options.Refusal(0, 0); !refusal.empty()) return CliRefuse(refusal);
    ReinstallInputs inputs;
    inputs.imageId = options.Value(L"--image");
    if (inputs.imageId.empty()) return CliRefuse(Text(lit::CliNeedsImage));
    if (options.Has(L"--pe")) {
        unsigned long long pe = 0;
        // --pe is parsed with CliParseNumber against the limit 99, and a value it rejects is
        // refused. Without --pe, peIndex keeps its default.
        if (!CliParseNumber(options.Value(L"--pe"), 99, pe)) return CliRefuse(FormatLiteralW(lit::CliNeedsNumber, L"--pe"));
        inputs.peIndex = static_cast<int>(pe);
    }
    if (options.Has(L"--protected")) {
        const std::wstring how = options.Value(L"--protected");
        // --protected must be one of the two literal words. Without the option, inputs.protection
        // keeps its default.
        if (how == Text(lit::CliProtectedSuspend)) inputs.protection = ProtectionRemoval::kSuspend;
        else if (how == Text(lit::CliProtectedDecrypt)) inputs.protection = ProtectionRemoval::kDecrypt;
        else return CliRefuse(Text(lit::CliProtectedForm));
    }
    if (options.Has(L"--backup")) {
        if (const std::wstring refusal = ReadFolders(options.Value(L"--backup"), inputs.preparation); !refusal.empty())
            return CliRefuse(refusal);
    }
    inputs.preparation.drivers = options.Has(L"--drivers");
    inputs.preparation.wifi = options.Has(L"--wifi");
    // This can only set the flag, never clear it; without --accept-unsaved the default from
    // ReinstallInputs stands.
    if (options.Has(L"--accept-unsaved")) inputs.preparation.goOnWithoutFiles = true;
    // Without --yes the flow runs in check-only mode, so nothing is changed.
    inputs.checkOnly = !options.Has(L"--yes");
    const bool restart = !options.Has(L"--no-restart");

    CliProgram program;
    if (!program.Open(options)) return kCliFailure;
    CTarvikApp& app = program.App();
    ConsoleFlowView view;
    FileDigest hasher;
    // This calls the flow overload taking ReinstallInputs, a view and a hasher. Overload
    // resolution picks it over this command's own function because the argument types differ.
    const FlowResult result = RunReinstall(inputs, view, hasher);
    // EndLine closes any progress line the view left open, so the messages below start on a fresh
    // line.
    view.EndLine();

    switch (result.outcome) {
        case FlowOutcome::kDone: break;
        case FlowOutcome::kStopped: CliErr(Text(lit::CliReinstallStopped) + L"\n"); return kCliFailure;
        case FlowOutcome::kRefused: {
            const auto code = static_cast<ReinstallCode>(result.code);
            // The two unanswered-question codes get messages of their own, the first listing the
            // protected volume letters and the second the flow's detail. All other refusal codes
            // use the generic failure text.
            if (code == ReinstallCode::kProtectedUnanswered)
                CliErr(FormatLiteralW(lit::CliProtectedRefused, Joined(ProtectedVolumeLetters()).c_str()) + L"\n");
            else if (code == ReinstallCode::kFilesNotSavedUnanswered)
                CliErr(FormatLiteralW(lit::CliUnsavedRefused, result.detail.c_str()) + L"\n");
            else
                CliErr(FormatLiteralW(lit::CliReinstallRefused, ReinstallFailureText(result).c_str()) + L"\n");
            return kCliRefusedByCheck;
        }
        case FlowOutcome::kFailed:
            CliErr(FormatLiteralW(lit::CliReinstallFailed, ReinstallFailureText(result).c_str()) + L"\n");
            return kCliFailure;
    }
    // The plan is printed only after the check has ended in kDone, so a dry run that is refused
    // shows no plan.
    if (inputs.checkOnly) {
        PrintPlan(DescribeReinstall(inputs), restart);
        return kCliSuccess;
    }
    CliOut(Text(lit::CliReinstallDone) + L"\n");
    if (!restart) {
        // With --no-restart, the marker file and the hand-off file are named so that the restart
        // can be done by hand.
        CliOut(FormatLiteralW(lit::CliRestartLeft, MarkerFilePath(ReinstallMarkerName()).c_str(), HandoffFilePath().c_str()) +
               L"\n");
        return kCliSuccess;
    }
    CliOut(Text(lit::CliRestarting) + L"\n");
    // The application object asks the machine for the restart as it goes, as the program does.
    app.restartOnExit = 1;
    return kCliSuccess;
}
