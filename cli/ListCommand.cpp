// tarvik-cli list images|pes|disks [--json]: what the selection page, the installer-environment choice
// and the USB maker would offer on this PC (or the simulated one): the environment check runs first for
// the images, as the pages need it; the disks come with the identity the stick job checks.
#include <windows.h>

#include <algorithm>

#include "catalog/CatalogueRecords.h"
#include "catalog/FileDigest.h"
#include "cli/CliCommand.h"
#include "cli/CliProgram.h"
#include "cli/ConsoleFlowView.h"
#include "foundation/ProtectedLiteral.h"
#include "reinstall/ReinstallFlow.h"
#include "texts/cli_texts.h"
#include "usb/StickFlow.h"
#include "usbprep/DiskIdentity.h"

namespace {

// In JSON form the entry is an object with id, title, file and category. In text form it is three
// tab-separated columns (key, title, file name) and the category is left out.
std::wstring EntryLine(const std::wstring& key, const COnlinefileinfo& entry, bool json) {
    if (json)
        return L"{\"id\": " + JsonString(key) + L", \"title\": " + JsonString(entry.title) + L", \"file\": " +
               JsonString(entry.fileName) + L", \"category\": " + JsonString(entry.categoryName) + L"}";
    return key + L"\t" + entry.title + L"\t" + entry.fileName;
}

// The JSON form also carries the raw size in bytes, removable as true or false, and the device
// path. The text form instead shows the capacity formatted for people and omits path and
// removable. identity is an empty string when it could not be read.
std::wstring DiskLine(const StickDisk& disk, const std::wstring& identity, bool json) {
    if (json)
        return L"{\"disk\": " + std::to_wstring(disk.number) + L", \"letters\": " +
               JsonString(CUsbDiskInventory::ReadableLetters(disk.letters)) + L", \"model\": " + JsonString(disk.model) +
               L", \"sizeBytes\": " + std::to_wstring(disk.sizeBytes) + L", \"removable\": " +
               (disk.removable ? L"true" : L"false") + L", \"identity\": " + JsonString(identity) + L", \"path\": " +
               JsonString(disk.path) + L"}";
    return std::to_wstring(disk.number) + L"\t" + CUsbDiskInventory::ReadableLetters(disk.letters) + L"\t" + disk.model +
           L"\t" + CUsbDiskInventory::FormatCapacity(disk.sizeBytes) + L"\t" + identity;
}

}  // namespace

int RunList(const CliArguments& arguments) {
    // Refusal(1, 1) demands exactly one positional word, the list kind. --json and --fixed are
    // flags; --catalogue, --tools and --machine take values.
    const CliOptions options(arguments, {L"--catalogue", L"--tools", L"--machine"}, {L"--json", L"--fixed"});
    if (const std::wstring refusal = options.Refusal(1, 1); !refusal.empty()) return CliRefuse(refusal);
    const std::wstring& what = options.Words()[0];
    const bool images = what == RevealLiteralW(lit::CliListImages);
    const bool disks = what == RevealLiteralW(lit::CliListDisks);
    // The word must match one of the three list literals. Anything else is refused with the word
    // quoted back.
    if (!images && !disks && what != RevealLiteralW(lit::CliListPes))
        return CliRefuse(FormatLiteralW(lit::CliListUnknown, what.c_str()));
    const bool json = options.Has(L"--json");

    CliProgram program;
    if (!program.Open(options)) return kCliFailure;
    CTarvikApp& app = program.App();
    std::vector<std::wstring> lines;
    if (images) {
        QuietFlowView view;
        FileDigest hasher;
        // The environment check's own outcome is ignored. It runs with a silent view so that the
        // catalogue is loaded, and only catalogueLoaded decides whether images can be listed.
        CheckForReinstall(view, hasher);
        if (!app.catalogueLoaded) {
            CliErr(FormatLiteralW(lit::CliListCatalogueFailed, app.catalogueProblem.c_str()) + L"\n");
            return kCliFailure;
        }
        // osEntryCount is clamped into the range from 0 to osEntries.size(). With a count of -1
        // nothing is listed; with a count of 5 and three entries, three lines are produced.
        const std::size_t offered = std::min<std::size_t>(static_cast<std::size_t>(std::max(app.osEntryCount, 0)), app.osEntries.size());
        for (std::size_t i = 0; i < offered; ++i) lines.push_back(EntryLine(app.osEntries[i].id, app.osEntries[i], json));
    } else if (disks) {
        CUsbDiskInventory inventory(app.machine);
        for (const StickDisk& disk : OfferedStickDisks(inventory, options.Has(L"--fixed"))) {
            DiskIdentity identity;
            // Without a machine, or when the read fails, the identity column stays empty rather
            // than the disk being dropped.
            const bool read = app.machine && ReadDiskIdentity(*app.machine, disk.path, identity);
            lines.push_back(DiskLine(disk, read ? identity.Token() : std::wstring(), json));
        }
    } else {
        // Installer environments are keyed by their position in peEntries. stick's --image takes
        // this same index.
        for (std::size_t i = 0; i < app.peEntries.size(); ++i)
            lines.push_back(EntryLine(std::to_wstring(i), app.peEntries[i], json));
    }
    // In text mode each line is printed on its own. An empty list prints nothing and still
    // succeeds.
    if (!json) {
        for (const std::wstring& line : lines) CliOut(line + L"\n");
        return kCliSuccess;
    }
    std::wstring text = L"[";
    // Lines are joined with a comma, a newline and one space. No lines gives "[]".
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? L",\n " : L"") + lines[i];
    CliOut(text + L"]\n");
    return kCliSuccess;
}
