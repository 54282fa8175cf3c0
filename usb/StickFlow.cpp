#include "usb/StickFlow.h"

#include <cstdarg>
#include <filesystem>

#include "app/TarvikApp.h"
#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/SystemFolders.h"
#include "foundation/TextUtils.h"
#include "machine/Machine.h"
#include "texts/handoff_texts.h"
#include "texts/resources_texts.h"
#include "texts/usbmaker_texts.h"
#include "texts/usbprep_texts.h"
#include "usb/UsbMakerRules.h"
#include "usbprep/DiskGuard.h"
#include "usbprep/DiskIdentity.h"
#include "usbprep/ImageBootFiles.h"
#include "usbprep/StickBootFiles.h"

namespace {

// How often a copy looks for the stick again (milliseconds).
constexpr ULONGLONG kStickCheckIntervalMs = 1000;
// Room the data partition needs at least, beyond the first partition and the 1 MiB before it.
constexpr std::uint64_t kDataPartitionMinimumMiB = 16;

std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

template <typename... Arguments>
void Log(const char* pattern, Arguments... arguments) {
    TheApp().programLog.Write(1, RevealLiteralW(pattern), arguments...);
}

FlowResult Result(FlowOutcome outcome, StickCode code, const std::wstring& detail = {}) {
    FlowResult result;
    result.outcome = outcome;
    result.code = static_cast<int>(code);
    result.detail = detail;
    return result;
}

// The computer stays awake while a stick is made; counted with the other long jobs of the process.
class AwakeWhileMaking {
public:
    AwakeWhileMaking() { TheApp().HoldAwake(true); }
    ~AwakeWhileMaking() { TheApp().HoldAwake(false); }
    AwakeWhileMaking(const AwakeWhileMaking&) = delete;
    AwakeWhileMaking& operator=(const AwakeWhileMaking&) = delete;
};

}  // namespace

// The disk step's view of the job: the tools run only while the stick is still the one chosen.
class StickPreparationHost : public UsbPreparationHost {
public:
    explicit StickPreparationHost(StickFlow& flow) : flow_(flow) {}

    int RunTool(Tool tool, const std::wstring& arguments) override {
        if (!flow_.StillThere()) return -1;
        const std::wstring name = Text(tool == Tool::Partition ? lit::PartToolPartitionName : lit::PartToolBootRecordName);
        return flow_.system_.RunProgram(TheApp().toolsDir + Text(lit::UmCopySeparator) + name, flow_.WithIdentity(arguments));
    }
    void Pause(DWORD milliseconds) override { Sleep(milliseconds); }
    void Status(const std::wstring& text) override { flow_.view_.StepBegan(text); }
    void Diagnostic(const std::wstring& text) override { flow_.system_.Diagnostic(text); }
    bool FindLetterByKey(const std::wstring& key, std::wstring& letter, bool refresh) override {
        return flow_.inventory_.FindLetterByKey(key, letter, refresh);
    }
    void LastLetterOfDisk(DWORD disk, int& count, std::wstring& letter) override {
        flow_.inventory_.LastLetterOfDisk(disk, count, letter);
    }
    bool CopyEntry(int peIndex, const std::wstring& destination) override {
        const auto& entries = TheApp().peEntries;
        if (peIndex < 0 || peIndex >= static_cast<int>(entries.size())) return false;
        return flow_.CopyOntoStick(StickDownloadedPath(entries[peIndex].fileName), destination);
    }
    bool CopyAddOn(const std::wstring& destination) override {
        const COnlinefileinfo& addOn = TheApp().sharedExtraEntry;
        return !addOn.id.empty() && flow_.CopyOntoStick(StickDownloadedPath(addOn.fileName), destination);
    }
    bool CopyBootFile(const std::wstring& source, const std::wstring& destination) override {
        return flow_.CopyOntoStick(source, destination);
    }
    bool LabelVolume(const std::wstring& root, const std::wstring& label) override {
        Machine* machine = TheApp().machine;
        return machine && flow_.StillThere() && machine->SetVolumeLabel(root, label);
    }
    bool MakeBootStores(const std::wstring& stickRoot) override {
        CTarvikApp& app = TheApp();
        const std::wstring tool = NativeSystemPath(Text(lit::BcdTool));
        const auto run = [&](const std::wstring& arguments) {
            if (!app.machine || tool.empty() || !flow_.StillThere()) return -1;
            return app.machine->RunTool(tool, arguments, ToolOutput::Ignore, app.showToolWindows).exitCode;
        };
        return MakeStickBootStores(run, stickRoot, app.peFilePrefix);
    }
    void Problem(const std::wstring& text) override { flow_.Problem(text); }

private:
    StickFlow& flow_;
};

std::wstring StickDownloadedPath(const std::wstring& fileName) {
    return TheApp().workDir + Text(lit::UmCopySeparator) + fileName;
}

std::vector<StickDisk> OfferedStickDisks(CUsbDiskInventory& inventory, bool fixedDisks) {
    inventory.Refresh();
    std::vector<StickDisk> offered;
    for (const usb_disk_info& found : inventory.Disks()) {
        if (!CUsbDiskInventory::OfferedToMaker(found, fixedDisks)) continue;
        StickDisk disk;
        disk.number = found.deviceNumber;
        disk.path = found.devicePath;
        disk.model = found.model;
        disk.sizeBytes = found.sizeBytes;
        disk.removable = found.removable != 0;
        inventory.AppendLettersOfDisk(found.devicePath, disk.letters);
        offered.push_back(disk);
    }
    return offered;
}

FlowResult FindOfferedStickDisk(CUsbDiskInventory& inventory, DWORD number, bool fixedDisks, StickDisk& disk) {
    for (const StickDisk& offered : OfferedStickDisks(inventory, fixedDisks)) {
        if (offered.number != number) continue;
        disk = offered;
        return Result(FlowOutcome::kDone, StickCode::kNone);
    }
    return Result(FlowOutcome::kRefused, StickCode::kNoSuchDisk, std::to_wstring(number));
}

FlowResult ChooseStickDisk(Machine* machine, const std::wstring& programPath, const std::wstring& workDir,
                           StickDisk& disk) {
    switch (RefuseStick(disk.letters, programPath, workDir)) {
        case StickRefusal::ProgramDrive: return Result(FlowOutcome::kRefused, StickCode::kProgramDrive);
        case StickRefusal::WorkDrive: return Result(FlowOutcome::kRefused, StickCode::kWorkDrive);
        case StickRefusal::None: break;
    }
    // What the stick is, as it was chosen: every tool run checks that it is still this disk.
    DiskIdentity identity;
    if (!machine || !ReadDiskIdentity(*machine, disk.path, identity)) return Result(FlowOutcome::kFailed, StickCode::kDiskGone);
    disk.identity = identity.Token();
    return Result(FlowOutcome::kDone, StickCode::kNone);
}

FlowResult GuardStickDisk(Machine& machine, DWORD number, const std::wstring& programDir,
                          const std::wstring& workDir) {
    const DiskCheck check =
        CheckToolTargetDisk(machine, number, SystemProtectedPlaces({programDir, workDir, TheApp().toolsDir}));
    if (check == DiskCheck::Usable) return Result(FlowOutcome::kDone, StickCode::kNone);
    return Result(FlowOutcome::kRefused, StickCode::kGuardRefused, DiskCheckMessage(check, number));
}

bool StickSystem::PrepareDisk(const UsbPreparationInput& input, UsbPreparationHost& host, std::wstring& target) {
    return PrepareStickDisk(input, host, target, TheApp().usbPeIndex, BootFilesWindowsFolder());
}

std::wstring StickSystem::BootFilesWindowsFolder() { return TheApp().windowsDir; }

bool PrepareStickDisk(const UsbPreparationInput& input, UsbPreparationHost& host, std::wstring& target, int peIndex,
                      const std::wstring& windowsFolder) {
    CTarvikApp& app = TheApp();
    const std::wstring waldr = app.toolsDir + Text(lit::UmCopySeparator) + Text(lit::PartLoaderConfigPath);
    // The boot files of the installer environment itself fit it best; the running Windows' serve when
    // the image carries none (they are checked the same way before anything is erased).
    const std::wstring imageFolder = app.workDir + Text(lit::BootImageWorkFolder);
    std::vector<UsbBootFile> bootFiles;
    if (peIndex >= 0 && peIndex < static_cast<int>(app.peEntries.size())) {
        const std::wstring image = StickDownloadedPath(app.peEntries[peIndex].fileName);
        const std::wstring library = app.toolsDir + Text(lit::ResToolsLibraryFile);
        if (app.WaitForToolsReady()) {
            // The program's own extraction library, written for this and gone again.
            if (app.WriteArchiveLibrary(library)) {
                bootFiles = ImageStickBootFiles(library, image, imageFolder, waldr);
                DeleteFileForced(library);
            }
        } else if (IsFile(library)) {
            // No tools package of the program's own (tarvik-cli): the tools folder brings the library.
            bootFiles = ImageStickBootFiles(library, image, imageFolder, waldr);
        }
    }
    Log(lit::UmLogBootFiles, bootFiles.empty() ? 0 : 1);
    if (bootFiles.empty()) bootFiles = StickBootFileList(windowsFolder, waldr);
    const bool made = PrepareUsbDisk(input, bootFiles, host, target);
    if (PathExists(imageFolder)) DeleteTree(imageFolder);
    return made;
}

StickFlow::StickFlow(const StickDisk& disk, StickSystem& system, FlowView& view)
    : disk_(disk), system_(system), view_(view), inventory_(TheApp().machine), number_(disk.number) {}

bool StickFlow::CheckDisk() {
    Machine* machine = TheApp().machine;
    if (disk_.path.empty() || !machine) return false;
    if (!machine->OpenDevice(disk_.path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE)) return false;
    inventory_.Refresh();
    const long long number = inventory_.FindDeviceNumber(disk_.path);
    DiskIdentity identity;
    if (number < 0 || disk_.identity.empty() || !ReadDiskIdentity(*machine, disk_.path, identity) ||
        !IsChosenDisk(identity.Token(), disk_.identity))
        return false;
    number_ = static_cast<DWORD>(number);
    return true;
}

bool StickFlow::StillThere() {
    if (removed_) return false;
    Machine* machine = TheApp().machine;
    bool there = false;
    if (machine && machine->OpenDevice(disk_.path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE)) {
        inventory_.EnumerateDisks();
        DiskIdentity identity;
        there = inventory_.FindDeviceNumber(disk_.path) == static_cast<long long>(number_) && !disk_.identity.empty() &&
                ReadDiskIdentity(*machine, disk_.path, identity) && IsChosenDisk(identity.Token(), disk_.identity);
    }
    if (!there) {
        removed_ = true;
        Log(lit::UmLogRemoved, static_cast<int>(number_));
    }
    return there;
}

std::wstring StickFlow::WithIdentity(const std::wstring& arguments) const {
    return FormatLiteralW(lit::UmIdentityPattern, arguments.c_str(), disk_.identity.c_str());
}

bool StickFlow::CopyOntoStick(const std::wstring& source, const std::wstring& destination) {
    // The installer image and the add-on are large: a cancel (the page closing) or a stick pulled out
    // ends the copy between its pieces, and no partial file stays.
    if (!StillThere()) return false;
    if (!IsFile(source) || !FitsCopyPath(destination) || !EnsureFolderOf(destination)) return false;
    const std::wstring name = std::filesystem::path(destination).filename().wstring();
    ULONGLONG lastCheck = GetTickCount64();
    int shown = -1;
    return CopyNewFileStoppable(source, destination, [&](std::uint64_t total, std::uint64_t done) {
               if (view_.Cancelled()) return false;
               const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
               if (percent != shown) {
                   shown = percent;
                   view_.Progress(percent, name);
               }
               const ULONGLONG now = GetTickCount64();
               if (now - lastCheck < kStickCheckIntervalMs) return true;
               lastCheck = now;
               return StillThere();
           }) == StoppableCopyResult::Done;
}

void StickFlow::Problem(const std::wstring& text) {
    problem_ = text;
    // A stick pulled out has its own message at the end of the job; a stopped job shows none.
    if (!removed_ && !view_.Cancelled()) view_.Warning(text);
}

FlowResult StickFlow::Ready(int peIndex) {
    UsbPreparationInput input;
    return Ready(peIndex, input);
}

FlowResult StickFlow::Ready(int peIndex, UsbPreparationInput& input) {
    CTarvikApp& app = TheApp();
    if (!CheckDisk()) return Result(FlowOutcome::kFailed, StickCode::kDiskGone);
    input = UsbPreparationInput{};
    input.disk = number_;
    const bool knownPe = peIndex >= 0 && peIndex < static_cast<int>(app.peEntries.size());
    if (knownPe) input.peImageBytes = FileSize(StickDownloadedPath(app.peEntries[peIndex].fileName));
    if (!app.sharedExtraEntry.id.empty()) {
        input.addOnBytes = FileSize(StickDownloadedPath(app.sharedExtraEntry.fileName));
        input.addOnFileName = app.sharedExtraEntry.fileName;
    }
    input.peEntryCount = app.peEntries.size();
    input.peFilePrefix = app.peFilePrefix;
    input.label = app.osFamilyFlag ? app.usbLabelShort : app.usbLabelNormal;
    input.showToolWindows = app.showToolWindows;

    // The installer image the stick gets (elements 1 and 2, the first there) and the add-on.
    bool peThere = false;
    for (std::size_t index = 1; index <= 2 && index < app.peEntries.size() && !peThere; ++index)
        peThere = !app.peEntries[index].fileName.empty() && IsFile(StickDownloadedPath(app.peEntries[index].fileName));
    if (!peThere) {
        const std::wstring name = knownPe ? app.peEntries[peIndex].fileName : std::to_wstring(peIndex);
        return Result(FlowOutcome::kFailed, StickCode::kFilesMissing, StickDownloadedPath(name));
    }
    if (!input.addOnFileName.empty() && !IsFile(StickDownloadedPath(input.addOnFileName)))
        return Result(FlowOutcome::kFailed, StickCode::kFilesMissing, StickDownloadedPath(input.addOnFileName));
    // Room for the first partition after the 1 MiB before it, and some for the data partition.
    const std::uint64_t neededMiB =
        1 + static_cast<std::uint64_t>(FirstPartitionMiB(input.peImageBytes, input.addOnBytes)) + kDataPartitionMinimumMiB;
    if (disk_.sizeBytes > 0 && disk_.sizeBytes / 1048576 < neededMiB)
        return Result(FlowOutcome::kRefused, StickCode::kTooSmall,
                      FormatLiteralW(lit::UmTooSmallDetail, static_cast<unsigned long>(neededMiB),
                                     static_cast<unsigned long>(disk_.sizeBytes / 1048576)));
    return Result(FlowOutcome::kDone, StickCode::kNone);
}

FlowResult StickFlow::Make(int peIndex, std::wstring& target) {
    UsbPreparationInput input;
    const FlowResult ready = Ready(peIndex, input);
    if (ready.outcome != FlowOutcome::kDone) return ready;
    if (view_.Cancelled()) return Result(FlowOutcome::kStopped, StickCode::kStopped);
    // From here to the end, on every way out, the computer stays awake.
    AwakeWhileMaking awake;
    Log(lit::UmLogMakeStart, static_cast<int>(number_), disk_.letters.c_str(), 0);

    StickPreparationHost host(*this);
    const bool made = system_.PrepareDisk(input, host, target);
    Log(lit::UmLogMakeEnd, made ? 1 : 0);
    if (removed_) return Result(FlowOutcome::kFailed, StickCode::kStickRemoved);
    if (!made && view_.Cancelled()) return Result(FlowOutcome::kStopped, StickCode::kStopped);
    if (!made) return Result(FlowOutcome::kFailed, StickCode::kMakeFailed, problem_);
    return Result(FlowOutcome::kDone, StickCode::kNone);
}

const char* StickMessageLiteral(StickCode code) {
    switch (code) {
        case StickCode::kNone: return lit::UmMakeDone;
        case StickCode::kProgramDrive: return lit::UmRefuseProgramDrive;
        case StickCode::kWorkDrive: return lit::UmRefuseWorkDrive;
        case StickCode::kDiskGone: return lit::UmDiskGone;
        case StickCode::kStickRemoved: return lit::UmStickRemoved;
        case StickCode::kNoSuchDisk: return lit::UmNoSuchDisk;
        case StickCode::kUnknownEnvironment: return lit::FlowUnknownEnvironment;
        case StickCode::kFilesMissing: return lit::UmFilesMissing;
        case StickCode::kTooSmall: return lit::UmTooSmall;
        case StickCode::kGuardRefused:
        case StickCode::kMakeFailed:
        case StickCode::kStopped: break;
    }
    return lit::UmMakeFailed;
}

std::wstring StickFailureText(const FlowResult& result) {
    const auto code = static_cast<StickCode>(result.code);
    switch (code) {
        case StickCode::kGuardRefused: return result.detail;
        case StickCode::kStopped: return Text(lit::UmStopped);
        default: break;
    }
    const std::wstring message = FormatLiteralW(StickMessageLiteral(code), result.detail.c_str());
    std::wstring line;
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message.compare(i, 2, L"\r\n") == 0) {
            line += L' ';
            ++i;
        } else {
            line += message[i];
        }
    }
    return line;
}
