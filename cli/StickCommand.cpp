// tarvik-cli stick --disk N --image N [--fixed] --yes: the USB maker's job without the window, on a disk
// the page would offer, with the page's refusals, the disk guard of the tools and the identity of the
// disk as it was chosen. Without --yes it says what it would do (the disk, its identity, what is erased)
// and changes nothing.
#include <windows.h>

#include "catalog/FileDigest.h"
#include "cli/CliCommand.h"
#include "cli/CliProgram.h"
#include "cli/ConsoleFlowView.h"
#include "foundation/FileUtils.h"
#include "foundation/ProcessUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "reinstall/ReinstallFlow.h"
#include "texts/cli_texts.h"
#include "usb/StickFlow.h"

namespace {

constexpr int kCliRefusedByCheck = 3;

std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

// The console runs the tools of the --tools folder as they are.
class ConsoleStickSystem : public StickSystem {
public:
    int RunProgram(const std::wstring& program, const std::wstring& arguments) override {
        return RunAndWait(program, arguments, TheApp().showToolWindows);
    }
};

FlowResult Outcome(FlowOutcome outcome, StickCode code, const std::wstring& detail = {}) {
    return {outcome, static_cast<int>(code), detail, {}};
}

int Ended(const FlowResult& result) {
    switch (result.outcome) {
        case FlowOutcome::kDone: return kCliSuccess;
        case FlowOutcome::kRefused:
            CliErr(FormatLiteralW(lit::CliStickRefused, StickFailureText(result).c_str()) + L"\n");
            return kCliRefusedByCheck;
        case FlowOutcome::kFailed:
        case FlowOutcome::kStopped: break;
    }
    CliErr(FormatLiteralW(lit::CliStickFailed, StickFailureText(result).c_str()) + L"\n");
    return kCliFailure;
}

void PrintPlan(const StickDisk& disk, const COnlinefileinfo& environment) {
    const CTarvikApp& app = TheApp();
    const std::wstring letters =
        disk.letters.empty() ? Text(lit::CliStickNoLetters) : CUsbDiskInventory::ReadableLetters(disk.letters);
    CliOut(Text(lit::CliStickPlanHeader) + L"\n");
    CliOut(FormatLiteralW(lit::CliStickPlanDisk, static_cast<unsigned long>(disk.number), letters.c_str(),
                          disk.model.c_str(), CUsbDiskInventory::FormatCapacity(disk.sizeBytes).c_str()) +
           L"\n");
    CliOut(FormatLiteralW(lit::CliStickPlanIdentity, disk.identity.c_str()) + L"\n");
    CliOut(FormatLiteralW(lit::CliStickPlanErased, letters.c_str()) + L"\n");
    CliOut(FormatLiteralW(lit::CliStickPlanEnvironment, environment.title.c_str(), environment.fileName.c_str()) + L"\n");
    CliOut(Text(lit::CliStickPlanFiles) + L"\n");
    for (std::size_t index = 1; index <= 2 && index < app.peEntries.size(); ++index) {
        const std::wstring path = StickDownloadedPath(app.peEntries[index].fileName);
        if (!app.peEntries[index].fileName.empty() && IsFile(path)) {
            CliOut(FormatLiteralW(lit::CliPlanItem, path.c_str()) + L"\n");
            break;
        }
    }
    if (!app.sharedExtraEntry.id.empty())
        CliOut(FormatLiteralW(lit::CliPlanItem, StickDownloadedPath(app.sharedExtraEntry.fileName).c_str()) + L"\n");
}

}  // namespace

int RunStick(const CliArguments& arguments) {
    const CliOptions options(arguments, {L"--disk", L"--image", L"--catalogue", L"--tools", L"--machine"},
                             {L"--fixed", L"--yes"});
    if (const std::wstring refusal = options.Refusal(0, 0); !refusal.empty()) return CliRefuse(refusal);
    unsigned long long number = 0;
    unsigned long long image = 0;
    if (!CliParseNumber(options.Value(L"--disk"), 999, number)) return CliRefuse(Text(lit::CliStickNeedsDisk));
    if (!CliParseNumber(options.Value(L"--image"), 99, image)) return CliRefuse(Text(lit::CliStickNeedsImage));

    CliProgram program;
    if (!program.Open(options)) return kCliFailure;
    CTarvikApp& app = program.App();
    // The environment check decides the work folder and loads the catalogue (the add-on the stick
    // gets), as at the program's start; what it refuses concerns the reinstall, not the stick.
    QuietFlowView quiet;
    FileDigest hasher;
    if (CheckForReinstall(quiet, hasher).outcome == FlowOutcome::kStopped)
        return Ended(Outcome(FlowOutcome::kStopped, StickCode::kStopped));
    const int peIndex = static_cast<int>(image);
    if (static_cast<std::size_t>(image) >= app.peEntries.size())
        return Ended(Outcome(FlowOutcome::kRefused, StickCode::kUnknownEnvironment, std::to_wstring(image)));
    app.usbPeIndex = peIndex;

    // The disk: one the page offers, that the tools' guard lets be written, past the page's refusals.
    if (!app.machine) return kCliFailure;
    StickDisk disk;
    CUsbDiskInventory inventory(app.machine);
    FlowResult result = GuardStickDisk(*app.machine, static_cast<DWORD>(number), app.programDir, app.workDir);
    if (result.outcome == FlowOutcome::kDone)
        result = FindOfferedStickDisk(inventory, static_cast<DWORD>(number), options.Has(L"--fixed"), disk);
    if (result.outcome == FlowOutcome::kDone) result = ChooseStickDisk(app.machine, app.programPath, app.workDir, disk);
    if (result.outcome != FlowOutcome::kDone) return Ended(result);

    ConsoleFlowView view;
    ConsoleStickSystem system;
    StickFlow flow(disk, system, view);
    if (!options.Has(L"--yes")) {
        result = flow.Ready(peIndex);
        if (result.outcome != FlowOutcome::kDone) return Ended(result);
        PrintPlan(disk, app.peEntries[peIndex]);
        return kCliSuccess;
    }
    std::wstring target;
    result = flow.Make(peIndex, target);
    view.EndLine();
    if (result.outcome != FlowOutcome::kDone) return Ended(result);
    CliOut(FormatLiteralW(lit::CliStickDone, static_cast<unsigned long>(flow.Number()), target.c_str()) + L"\n");
    return kCliSuccess;
}
