// tarvik-cli stick --disk N --image N [--fixed] --yes: the USB maker's job without the window, on a disk
// the page would offer, with the page's refusals, the disk guard of the tools and the identity of the
// disk as it was chosen. Without --yes it says what it would do (the disk, its identity, what is erased)
// and changes nothing. Files the stick gets that are not in the work folder yet are fetched first, as
// the page fetches them, through the download step the other jobs use.
#include <windows.h>

#include "catalog/FileDigest.h"
#include "cli/CliCommand.h"
#include "cli/CliProgram.h"
#include "cli/ConsoleFlowView.h"
#include "foundation/FileUtils.h"
#include "foundation/ProcessUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "reinstall/FlowDownload.h"
#include "reinstall/ReinstallFlow.h"
#include "texts/cli_texts.h"
#include "texts/usbmaker_texts.h"
#include "usb/StickFlow.h"
#include "usb/UsbMakerRules.h"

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

// The files the page fetches for the stick: the chosen installer environment and the add-on.
std::vector<FlowFile> StickFiles(int peIndex) {
    CTarvikApp& app = TheApp();
    UsbJobFiles job;
    job.peImage = &app.peEntries[static_cast<std::size_t>(peIndex)];
    if (!app.sharedExtraEntry.id.empty()) job.addOn = &app.sharedExtraEntry;
    std::vector<FlowFile> files;
    for (const tagDownloadTaskItem& task : PlanUsbDownloads(job, [](COnlinefileinfo&) { return true; }).tasks)
        files.push_back({task.entry, task.entry->title + Text(lit::UmStatusChecking)});
    return files;
}

// The files not yet whole in the work folder (a dry run only names them: nothing is fetched).
std::vector<std::wstring> FilesToFetch(const std::vector<FlowFile>& files) {
    std::vector<std::wstring> paths;
    for (const FlowFile& file : files) {
        const std::wstring path = StickDownloadedPath(file.entry->fileName);
        if (!IsFile(path)) paths.push_back(path);
    }
    return paths;
}

FlowResult FetchStickFiles(const std::vector<FlowFile>& files, FlowView& view) {
    const FlowDownloadResult fetched = DownloadFlowFiles(files, DownloadPageTexts(), DownloadQueueSettings{}, view);
    switch (fetched.outcome) {
        case FlowOutcome::kDone: return Outcome(FlowOutcome::kDone, StickCode::kNone);
        case FlowOutcome::kStopped: return Outcome(FlowOutcome::kStopped, StickCode::kStopped);
        default: break;
    }
    std::wstring name = fetched.failedTitle.empty() ? fetched.failedId : fetched.failedTitle;
    for (const FlowFile& file : files)
        if (!fetched.failedId.empty() && file.entry->id == fetched.failedId) name = StickDownloadedPath(file.entry->fileName);
    return Outcome(FlowOutcome::kFailed, StickCode::kFilesMissing, name);
}

void PrintPlan(const StickDisk& disk, const COnlinefileinfo& environment, const std::vector<std::wstring>& fetched) {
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
    if (fetched.empty()) return;
    CliOut(Text(lit::CliStickPlanFetched) + L"\n");
    for (const std::wstring& path : fetched) CliOut(FormatLiteralW(lit::CliPlanItem, path.c_str()) + L"\n");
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
    const std::vector<FlowFile> files = StickFiles(peIndex);
    if (!options.Has(L"--yes")) {
        const std::vector<std::wstring> fetched = FilesToFetch(files);
        result = flow.Ready(peIndex);
        // Files still to be fetched are not a refusal of the plan; the room is checked once they are here.
        const bool waitsForFiles = !fetched.empty() && static_cast<StickCode>(result.code) == StickCode::kFilesMissing;
        if (result.outcome != FlowOutcome::kDone && !waitsForFiles) return Ended(result);
        PrintPlan(disk, app.peEntries[peIndex], fetched);
        return kCliSuccess;
    }
    // The disk is checked again before the files are fetched: a long download on a disk that is not
    // the one chosen any more helps nobody.
    if (!flow.CheckDisk()) return Ended(Outcome(FlowOutcome::kFailed, StickCode::kDiskGone));
    result = FetchStickFiles(files, view);
    view.EndLine();
    if (result.outcome != FlowOutcome::kDone) return Ended(result);
    std::wstring target;
    result = flow.Make(peIndex, target);
    view.EndLine();
    if (result.outcome != FlowOutcome::kDone) return Ended(result);
    CliOut(FormatLiteralW(lit::CliStickDone, static_cast<unsigned long>(flow.Number()), target.c_str()) + L"\n");
    return kCliSuccess;
}
