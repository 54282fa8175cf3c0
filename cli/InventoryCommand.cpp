// tarvik-cli inventory [--machine FILE]: the disks, drive letters and partitions the program sees, as
// JSON, on this machine or on the simulated machine a description file describes.
#include <windows.h>

#include <cstdio>
#include <memory>

#include "cli/CliCommand.h"
#include "cli/CliMachine.h"
#include "inspect/DiskInventory.h"

namespace {

// Number serves unsigned fields and Signed serves signed ones. A bool such as removable goes
// through Number, so it is written as 0 or 1, not as true or false.
std::wstring Number(unsigned long long value) { return std::to_wstring(value); }
std::wstring Signed(long long value) { return std::to_wstring(value); }
// %.15g writes up to 15 significant digits with no trailing zeros, so 1234.5 becomes "1234.5" and
// 2048.0 becomes "2048". Very large or very small values switch to exponent form, which is still
// valid JSON. 64 wide characters is enough for any result of this format.
std::wstring Real(double value) {
    wchar_t text[64];
    swprintf(text, 64, L"%.15g", value);
    return text;
}

// One JSON object from (name, already formatted value) pairs.
std::wstring Object(std::initializer_list<std::pair<const wchar_t*, std::wstring>> fields) {
    // Values are pasted in verbatim, so every string value must already have passed through
    // JsonString. Only the names are quoted here. An empty field list gives "{}".
    std::wstring out = L"{";
    bool first = true;
    for (const auto& [name, value] : fields) {
        out += (first ? L"" : L", ") + JsonString(name) + L": " + value;
        first = false;
    }
    return out + L"}";
}

// Each item goes on its own line, indented four spaces under a top-level key, and the closing
// bracket is indented two. An empty vector gives "[]". The formatter also receives the index, so
// an item can be matched with a parallel vector.
template <typename Item, typename Format>
std::wstring List(const std::vector<Item>& items, Format format) {
    std::wstring out = L"[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? L",\n    " : L"\n    ") + format(i, items[i]);
    return out + (items.empty() ? L"]" : L"\n  ]");
}

}  // namespace

// Refusal(0, 0) allows no positional words, and --machine is the only option this command accepts.
// OpenCliMachine reports why it failed through error, and that text goes to stderr.
int RunInventory(const CliArguments& arguments) {
    const CliOptions options(arguments, {L"--machine"}, {});
    if (const std::wstring refusal = options.Refusal(0, 0); !refusal.empty()) return CliRefuse(refusal);
    std::wstring error;
    const std::unique_ptr<Machine> machine = OpenCliMachine(options, error);
    if (!machine) {
        CliErr(error + L"\n");
        return kCliFailure;
    }
    // The inventory keeps the raw pointer. That holds only because machine, the owning unique_ptr,
    // stays in scope until the command returns.
    CDiskInventory inventory(machine.get());
    // RefreshAll must run before Disks, Letters, Partitions or Records is read; otherwise the
    // lists have not been filled from the machine.
    inventory.RefreshAll();

    // The document is built by hand as one object with three keys in a fixed order: disks,
    // letters, partitions.
    std::wstring out = L"{\n  \"disks\": ";
    out += List(inventory.Disks(), [](std::size_t, const disk_info& disk) {
        return Object({{L"deviceNumber", Number(disk.deviceNumber)},
                       {L"model", JsonString(disk.model)},
                       {L"busType", Number(disk.busType)},
                       {L"removable", Number(disk.removable)},
                       {L"styleText", JsonString(disk.styleText)},
                       {L"sizeBytes", Number(disk.sizeBytes)},
                       {L"devicePath", JsonString(disk.devicePath)}});
    });
    out += L",\n  \"letters\": ";
    out += List(inventory.Letters(), [](std::size_t, const driver_letter_info& letter) {
        return Object({{L"letter", JsonString(letter.letter)},
                       {L"deviceNumber", Number(letter.deviceNumber)},
                       {L"partitionNumber", Number(letter.partitionNumber)},
                       {L"partitionKey", JsonString(letter.partitionKey)}});
    });
    out += L",\n  \"partitions\": ";
    // lengthBytes is read from Partitions by the index that List passes in. The code therefore
    // relies on Records and Partitions having the same length and order, with entry i of one
    // describing entry i of the other.
    const auto& partitions = inventory.Partitions();
    out += List(inventory.Records(), [&](std::size_t i, const total_partition_info& record) {
        return Object({{L"deviceNumber", Number(record.deviceNumber)},
                       {L"devicePath", JsonString(record.devicePath)},
                       {L"model", JsonString(record.model)},
                       {L"busType", Number(record.busType)},
                       {L"partitionStyle", Number(record.partitionStyle)},
                       {L"partitionNumber", Number(record.partitionNumber)},
                       {L"partitionKey", JsonString(record.partitionKey)},
                       {L"startOffset", Signed(record.startOffset)},
                       {L"lengthBytes", Signed(partitions[i].length)},
                       {L"typeName", JsonString(record.typeName)},
                       {L"activeOrId", JsonString(record.activeOrId)},
                       {L"typePrefixFlag", Number(record.typePrefixFlag)},
                       {L"flagsText", JsonString(record.flagsText)},
                       {L"nameText", JsonString(record.nameText)},
                       {L"letter", JsonString(record.letter)},
                       {L"tempLetter", JsonString(record.tempLetter)},
                       {L"fileSystem", JsonString(record.fileSystem)},
                       {L"volumeLabel", JsonString(record.volumeLabel)},
                       {L"installedOs", JsonString(record.installedOs)},
                       {L"freeMB", Real(record.freeMB)},
                       {L"sizeMB", Real(record.sizeMB)}});
    });
    // The closing brace ends the document and is followed by a newline, so the whole JSON text is
    // a single CliOut write.
    out += L"\n}\n";
    CliOut(out);
    return kCliSuccess;
}
