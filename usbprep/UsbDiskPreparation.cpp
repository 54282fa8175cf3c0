#include "usbprep/UsbDiskPreparation.h"

#include <cstdarg>

#include "foundation/ProtectedLiteral.h"
#include "texts/usbprep_texts.h"
#include "usbprep/StickBootFiles.h"

namespace {

class Steps {
public:
    Steps(const UsbPreparationInput& input, UsbPreparationHost& host) : input_(input), host_(host) {}

    void Diag(const std::wstring& text) {
        if (input_.showToolWindows) host_.Diagnostic(text);
    }
    // A tool run's diagnostic: the format with the exit code, then the argument text.
    void DiagRun(const char* pattern, int code, const std::wstring& arguments) {
        if (input_.showToolWindows) host_.Diagnostic(FormatLiteralW(pattern, code) + arguments);
    }
    void Status(const char* text) { host_.Status(RevealLiteralW(text)); }

private:
    const UsbPreparationInput& input_;
    UsbPreparationHost& host_;
};

}  // namespace

int FirstPartitionMiB(std::uint64_t peImageBytes, std::uint64_t addOnBytes) {
    const double mib = static_cast<double>(peImageBytes) / 1048576.0 + static_cast<double>(addOnBytes) / 1048576.0 + 100.0;
    return mib >= 2147483647.0 ? 2147483647 : static_cast<int>(mib);
}

bool PrepareUsbDisk(const UsbPreparationInput& input, const std::vector<UsbBootFile>& bootFiles,
                    UsbPreparationHost& host, std::wstring& targetLetter) {
    using Tool = UsbPreparationHost::Tool;
    Steps steps(input, host);
    const int n = static_cast<int>(input.disk);
    const int d = n + 1;
    const int sizeMB = FirstPartitionMiB(input.peImageBytes, input.addOnBytes);

    // Check first, erase second.
    const std::wstring missing = FirstMissingBootFile(bootFiles);
    if (!missing.empty()) {
        host.Problem(FormatLiteralW(lit::UsbPrepProblemMissingBootFile, missing.c_str()));
        return false;
    }

    steps.Diag(FormatLiteralW(lit::UsbPrepDiagDisk, n));
    steps.Status(lit::UsbPrepStatusPreparing);
    const std::wstring prepare = FormatLiteralW(lit::UsbPrepPrepareArgs, n);
    int code = host.RunTool(Tool::Prepare, prepare);
    if (code != 0) code = host.RunTool(Tool::Prepare, prepare);
    host.Pause(2000);
    steps.DiagRun(lit::UsbPrepDiagPrepare, code, prepare);

    const std::wstring remove = FormatLiteralW(lit::UsbPrepDeleteArgs, d);
    code = host.RunTool(Tool::Partition, remove);
    if (code != 0) code = host.RunTool(Tool::Partition, remove);
    steps.DiagRun(lit::UsbPrepDiagDelete, code, remove);
    if (code != 0) return false;

    steps.Status(lit::UsbPrepStatusCreateEfi);
    const std::wstring createEfi = FormatLiteralW(lit::UsbPrepCreateEfiArgs, d, sizeMB);
    steps.DiagRun(lit::UsbPrepDiagCreateEfi, host.RunTool(Tool::Partition, createEfi), createEfi);
    const std::wstring activate = FormatLiteralW(lit::UsbPrepActivateArgs, d);
    steps.DiagRun(lit::UsbPrepDiagActivate, host.RunTool(Tool::Partition, activate), activate);

    if (!host.FindLetterByKey(FormatLiteralW(lit::UsbPrepFirstPartitionKey, n), targetLetter, true)) {
        steps.Diag(RevealLiteralW(lit::UsbPrepDiagNoFirstLetter));
        return false;
    }
    steps.Diag(FormatLiteralW(lit::UsbPrepDiagFirstLetter, targetLetter.c_str()));

    // Elements 1 and 2 of the PE entries, the first that copies; never past the list.
    const std::wstring peDestination = targetLetter + FormatLiteralW(lit::UsbPrepPeImagePattern, input.peFilePrefix.c_str());
    for (int index = 1; index <= 2 && static_cast<std::size_t>(index) < input.peEntryCount; ++index) {
        if (host.CopyEntry(index, peDestination)) break;
    }
    steps.Diag(RevealLiteralW(lit::UsbPrepDiagPeCopied));
    host.CopyAddOn(targetLetter + RevealLiteralW(lit::UsbPrepAddOnFolder) + input.addOnFileName);
    steps.Diag(RevealLiteralW(lit::UsbPrepDiagAddOnCopied));

    steps.Status(lit::UsbPrepStatusBootFiles);
    for (const UsbBootFile& file : bootFiles) host.CopyBootFile(file.source, targetLetter + file.destination);
    const std::wstring differs = FirstCopyThatDiffers(bootFiles, targetLetter);
    if (!differs.empty()) {
        host.Problem(FormatLiteralW(lit::UsbPrepProblemCopyDiffers, differs.c_str()));
        return false;
    }
    if (!host.MakeBootStores(targetLetter)) {
        host.Problem(RevealLiteralW(lit::UsbPrepProblemBootStores));
        return false;
    }
    steps.Diag(RevealLiteralW(lit::UsbPrepDiagBootFiles));

    steps.Status(lit::UsbPrepStatusCreateData);
    const std::wstring createData = FormatLiteralW(lit::UsbPrepCreateDataArgs, d);
    steps.DiagRun(lit::UsbPrepDiagCreateData, host.RunTool(Tool::Partition, createData), createData);

    steps.Status(lit::UsbPrepStatusOrder);
    const std::wstring order = FormatLiteralW(lit::UsbPrepOrderArgs, n);
    steps.DiagRun(lit::UsbPrepDiagOrder, host.RunTool(Tool::BootRecord, order), order);

    steps.Status(lit::UsbPrepStatusMbr);
    const std::wstring mbr = FormatLiteralW(lit::UsbPrepMbrArgs, n);
    steps.DiagRun(lit::UsbPrepDiagMbr, host.RunTool(Tool::BootRecord, mbr), mbr);

    steps.Status(lit::UsbPrepStatusFindData);
    int count = 0;
    host.LastLetterOfDisk(input.disk, count, targetLetter);
    if (count == 0) {
        steps.Diag(RevealLiteralW(lit::UsbPrepDiagNoTarget));
        return false;
    }
    if (count == 1) {
        steps.Diag(FormatLiteralW(lit::UsbPrepDiagOneLetter, targetLetter.c_str()));
    } else {
        if (!host.FindLetterByKey(FormatLiteralW(lit::UsbPrepSecondPartitionKey, n), targetLetter, false)) {
            steps.Diag(RevealLiteralW(lit::UsbPrepDiagNoSecond));
            return false;
        }
        steps.Diag(FormatLiteralW(lit::UsbPrepDiagSecondLetter, targetLetter.c_str()));
    }

    steps.Status(lit::UsbPrepStatusLabel);
    host.LabelVolume(targetLetter + RevealLiteralW(lit::UsbPrepRootSuffix), input.label);
    steps.Diag(FormatLiteralW(lit::UsbPrepDiagLabel, input.label.c_str()));
    steps.Status(lit::UsbPrepStatusDone);
    return true;
}
