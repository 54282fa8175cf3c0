/*
 * Turns the chosen disk into a boot drive in one fixed order, reaching the page, inventory and
 * system only through UsbPreparationHost. Every check that can fail without harm (boot files
 * present, an x64 UEFI loader, partitioning texts the tool accepts) runs before the first
 * partitioning text erases anything. After that the preparation, partitioning and boot-record
 * tools run, and files are copied to the first partition's letter. Steps keeps the input and host
 * together, so diagnostics appear only when tool windows are shown and a failed step reports a
 * problem and returns false in one statement.
 */
#include "usbprep/UsbDiskPreparation.h"

#include <cstdarg>

#include "foundation/ProtectedLiteral.h"
#include "texts/usbprep_texts.h"
#include "usbprep/PartitionCommand.h"
#include "usbprep/StickBootFiles.h"

namespace {

class Steps {
public:
    Steps(const UsbPreparationInput& input, UsbPreparationHost& host) : input_(input), host_(host) {}

    // Diagnostics reach the host only while tool windows are shown, which keeps the host's rule
    // that Diagnostic is never called otherwise.
    void Diag(const std::wstring& text) {
        if (input_.showToolWindows) host_.Diagnostic(text);
    }
    // A tool run's diagnostic: the format with the exit code, then the argument text.
    void DiagRun(const char* pattern, int code, const std::wstring& arguments) {
        if (input_.showToolWindows) host_.Diagnostic(FormatLiteralW(pattern, code) + arguments);
    }
    void Status(const char* text) { host_.Status(RevealLiteralW(text)); }
    // A step that failed: the user is told which, with the tool's exit code when a tool ran.
    bool Failed(const char* step, int code) {
        host_.Problem(FormatLiteralW(lit::UsbPrepProblemStep, RevealLiteralW(step), code));
        // Returning false lets a caller end PrepareUsbDisk with a single return steps.Failed(...).
        return false;
    }
    // The copy steps have no exit code, so this overload names the step alone.
    bool Failed(const char* step) {
        host_.Problem(FormatLiteralW(lit::UsbPrepProblemStepCopy, RevealLiteralW(step)));
        return false;
    }

private:
    const UsbPreparationInput& input_;
    UsbPreparationHost& host_;
};

}  // namespace

// Example: a PE image of 1572864 bytes (1.5 MiB) and no add-on give 1.5 + 0 + 100 = 101.5, cut to
// 101.
int FirstPartitionMiB(std::uint64_t peImageBytes, std::uint64_t addOnBytes) {
    const double mib = static_cast<double>(peImageBytes) / 1048576.0 + static_cast<double>(addOnBytes) / 1048576.0 + 100.0;
    // Sizes whose sum passes the int range are held at the largest int rather than overflowing the
    // conversion.
    return mib >= 2147483647.0 ? 2147483647 : static_cast<int>(mib);
}

bool PrepareUsbDisk(const UsbPreparationInput& input, const std::vector<UsbBootFile>& bootFiles,
                    UsbPreparationHost& host, std::wstring& targetLetter) {
    using Tool = UsbPreparationHost::Tool;
    Steps steps(input, host);
    // The preparation and boot-record texts get the disk number itself; the partitioning texts get
    // it plus one (disk 0 gives 1).
    const int n = static_cast<int>(input.disk);
    const int d = n + 1;
    const int sizeMB = FirstPartitionMiB(input.peImageBytes, input.addOnBytes);

    // Check first, erase second: the boot files are there, and the partitioning tool will take every
    // text it is given (a label it refuses would otherwise leave an erased stick).
    const std::wstring missing = FirstMissingBootFile(bootFiles);
    if (!missing.empty()) {
        host.Problem(FormatLiteralW(lit::UsbPrepProblemMissingBootFile, missing.c_str()));
        return false;
    }
    // A stick that could not start by UEFI is not made at all (a 32-bit Windows has no x64 loader).
    const std::wstring notX64 = FirstBootFileWithoutUefiX64(bootFiles);
    if (!notX64.empty()) {
        host.Problem(FormatLiteralW(lit::UsbPrepProblemNoUefi, notX64.c_str()));
        return false;
    }
    const std::wstring remove = FormatLiteralW(lit::UsbPrepDeleteArgs, d);
    const std::wstring createEfi = FormatLiteralW(lit::UsbPrepCreateEfiArgs, d, sizeMB);
    const std::wstring activate = FormatLiteralW(lit::UsbPrepActivateArgs, d);
    const std::wstring createData = FormatLiteralW(lit::UsbPrepCreateDataArgs, d);
    // Each text is only parsed here, not run, so a text the tool would refuse stops the job while
    // the stick is still untouched.
    for (const std::wstring* text : {&remove, &createEfi, &activate, &createData}) {
        PartitionCommand parsed;
        std::wstring why;
        if (!ParsePartitionCommand(*text, parsed, &why)) {
            // When the parser gives no reason, the problem quotes the refused text itself.
            host.Problem(why.empty() ? FormatLiteralW(lit::PartErrorArguments, text->c_str()) : why);
            return false;
        }
    }

    steps.Diag(FormatLiteralW(lit::UsbPrepDiagDisk, n));
    steps.Status(lit::UsbPrepStatusPreparing);
    const std::wstring prepare = FormatLiteralW(lit::UsbPrepPrepareArgs, n);
    // A failed preparation run is tried once more, and its exit code is only reported; it never
    // stops the job.
    int code = host.RunTool(Tool::Prepare, prepare);
    if (code != 0) code = host.RunTool(Tool::Prepare, prepare);
    host.Pause(2000);
    steps.DiagRun(lit::UsbPrepDiagPrepare, code, prepare);

    // Deleting is tried twice; a second failure ends the job before any partition is created.
    code = host.RunTool(Tool::Partition, remove);
    if (code != 0) code = host.RunTool(Tool::Partition, remove);
    steps.DiagRun(lit::UsbPrepDiagDelete, code, remove);
    if (code != 0) return false;

    // From here on every step must work: a stick missing a piece is not a boot drive.
    steps.Status(lit::UsbPrepStatusCreateEfi);
    code = host.RunTool(Tool::Partition, createEfi);
    steps.DiagRun(lit::UsbPrepDiagCreateEfi, code, createEfi);
    if (code != 0) return steps.Failed(lit::UsbPrepStepCreateEfi, code);
    code = host.RunTool(Tool::Partition, activate);
    steps.DiagRun(lit::UsbPrepDiagActivate, code, activate);
    if (code != 0) return steps.Failed(lit::UsbPrepStepActivate, code);

    // The letter map is refreshed here because the first partition has only just been made and
    // activated.
    if (!host.FindLetterByKey(FormatLiteralW(lit::UsbPrepFirstPartitionKey, n), targetLetter, true)) {
        steps.Diag(RevealLiteralW(lit::UsbPrepDiagNoFirstLetter));
        return false;
    }
    steps.Diag(FormatLiteralW(lit::UsbPrepDiagFirstLetter, targetLetter.c_str()));

    // Elements 1 and 2 of the PE entries, the first that copies; never past the list.
    const std::wstring peDestination = targetLetter + FormatLiteralW(lit::UsbPrepPeImagePattern, input.peFilePrefix.c_str());
    bool peCopied = false;
    // Example: with peEntryCount 2 only element 1 is tried; with 3 or more, element 2 is tried
    // only if element 1 failed to copy.
    for (int index = 1; index <= 2 && static_cast<std::size_t>(index) < input.peEntryCount && !peCopied; ++index)
        peCopied = host.CopyEntry(index, peDestination);
    if (!peCopied) return steps.Failed(lit::UsbPrepStepPeCopy);
    steps.Diag(RevealLiteralW(lit::UsbPrepDiagPeCopied));
    if (!input.addOnFileName.empty() &&
        !host.CopyAddOn(targetLetter + RevealLiteralW(lit::UsbPrepAddOnFolder) + input.addOnFileName))
        return steps.Failed(lit::UsbPrepStepAddOnCopy);
    steps.Diag(RevealLiteralW(lit::UsbPrepDiagAddOnCopied));

    steps.Status(lit::UsbPrepStatusBootFiles);
    // Copy results are not checked one by one; the MD5 read-back below catches any file that is
    // missing or differs.
    for (const UsbBootFile& file : bootFiles) host.CopyBootFile(file.source, targetLetter + file.destination);
    const std::wstring differs = FirstCopyThatDiffers(bootFiles, targetLetter);
    if (!differs.empty()) {
        host.Problem(FormatLiteralW(lit::UsbPrepProblemCopyDiffers, differs.c_str()));
        return false;
    }
    // The stores are made only after every boot file has been verified on the stick.
    if (!host.MakeBootStores(targetLetter)) {
        host.Problem(RevealLiteralW(lit::UsbPrepProblemBootStores));
        return false;
    }
    steps.Diag(RevealLiteralW(lit::UsbPrepDiagBootFiles));

    steps.Status(lit::UsbPrepStatusCreateData);
    // The data partition is created only after the first partition holds everything it needs.
    code = host.RunTool(Tool::Partition, createData);
    steps.DiagRun(lit::UsbPrepDiagCreateData, code, createData);
    if (code != 0) return steps.Failed(lit::UsbPrepStepCreateData, code);

    steps.Status(lit::UsbPrepStatusOrder);
    const std::wstring order = FormatLiteralW(lit::UsbPrepOrderArgs, n);
    code = host.RunTool(Tool::BootRecord, order);
    steps.DiagRun(lit::UsbPrepDiagOrder, code, order);
    if (code != 0) return steps.Failed(lit::UsbPrepStepOrder, code);

    steps.Status(lit::UsbPrepStatusMbr);
    const std::wstring mbr = FormatLiteralW(lit::UsbPrepMbrArgs, n);
    code = host.RunTool(Tool::BootRecord, mbr);
    steps.DiagRun(lit::UsbPrepDiagMbr, code, mbr);
    if (code != 0) return steps.Failed(lit::UsbPrepStepMbr, code);

    steps.Status(lit::UsbPrepStatusFindData);
    int count = 0;
    // LastLetterOfDisk refreshes the letter map itself, so the second-partition lookup below
    // passes false and reuses that map.
    host.LastLetterOfDisk(input.disk, count, targetLetter);
    if (count == 0) {
        steps.Diag(RevealLiteralW(lit::UsbPrepDiagNoTarget));
        return false;
    }
    // With a single letter on the disk, that letter is taken as the data partition's and no key
    // lookup is done.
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
    // The label's result is not checked; once the drive reaches this point it is reported as done.
    host.LabelVolume(targetLetter + RevealLiteralW(lit::UsbPrepRootSuffix), input.label);
    steps.Diag(FormatLiteralW(lit::UsbPrepDiagLabel, input.label.c_str()));
    steps.Status(lit::UsbPrepStatusDone);
    return true;
}
