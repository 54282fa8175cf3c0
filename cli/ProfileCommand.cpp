// tarvik-cli profile [--machine FILE]: the machine profile the environment check shows (system,
// kind of computer, main board, processor, memory, installed Windows, drive encryption), as JSON.
#include <windows.h>

#include <memory>

#include "app/TarvikApp.h"
#include "cli/CliCommand.h"
#include "cli/CliMachine.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/TextUtils.h"
#include "inspect/DiskInventory.h"
#include "inspect/MachineProfile.h"
#include "inspect/WmiQuery.h"
#include "texts/inspect_texts.h"

int RunProfile(const CliArguments& arguments) {
    // The command accepts no positional words, and --machine is the only option it takes.
    const CliOptions options(arguments, {L"--machine"}, {});
    if (const std::wstring refusal = options.Refusal(0, 0); !refusal.empty()) return CliRefuse(refusal);
    std::wstring error;
    const std::unique_ptr<Machine> machine = OpenCliMachine(options, error);
    if (!machine) {
        CliErr(error + L"\n");
        return kCliFailure;
    }
    // The profile reads the application's environment (bitness, system drive) as the program does.
    CTarvikApp app(machine.get());
    CWmiQuery wmi;
    std::wstring system, platform, board, processor;
    DescribeSystem(wmi, system);
    DescribePlatform(wmi, platform);
    wmi.QueryProperty(RevealLiteralW(lit::ProfileBoardClass), RevealLiteralW(lit::ProfileBoardProperty), board);
    wmi.QueryProperty(RevealLiteralW(lit::ProfileProcessorClass), RevealLiteralW(lit::ProfileProcessorProperty),
                      processor);
    // memory starts at 0, so memoryBytes reads 0 when the query leaves it untouched.
    std::uint64_t memory = 0;
    QueryInstalledMemory(*machine, memory, 0);

    // Drive encryption of the system drive and of every lettered volume the inventory finds.
    CDiskInventory& inventory = *app.diskInventory;
    inventory.RefreshAll();
    // The system drive is always queried first. Inventory letters equal to it are skipped so it
    // appears only once; with letters for the system drive and one other volume, two entries
    // result.
    std::vector<std::wstring> drives = {app.systemDrive};
    for (const driver_letter_info& letter : inventory.Letters())
        if (letter.letter != app.systemDrive) drives.push_back(letter.letter);
    std::wstring protection = L"[";
    for (std::size_t i = 0; i < drives.size(); ++i) {
        ULONG status = 0;
        // Both the call's return code and the raw status are written, so a failed query is visible
        // rather than hidden. status stays 0 if the call does not set it.
        const int result = QueryVolumeProtection(machine.get(), drives[i], status);
        protection += (i ? L", " : L"") + std::wstring(L"{\"drive\": ") + JsonString(drives[i]) +
                      L", \"result\": " + std::to_wstring(result) + L", \"status\": " + std::to_wstring(status) + L"}";
    }
    protection += L"]";

    std::wstring out = L"{\n";
    out += L"  \"system\": " + JsonString(system) + L",\n";
    out += L"  \"platform\": " + JsonString(platform) + L",\n";
    out += L"  \"board\": " + JsonString(board) + L",\n";
    out += L"  \"processor\": " + JsonString(processor) + L",\n";
    out += L"  \"memoryBytes\": " + std::to_wstring(memory) + L",\n";
    // memoryBytes gives the exact figure and memoryText the same value formatted for reading.
    out += L"  \"memoryText\": " + JsonString(FormatSize(memory)) + L",\n";
    out += L"  \"systemDrive\": " + JsonString(app.systemDrive) + L",\n";
    // The installed system is detected from the system drive only, not from every volume listed
    // under protection.
    out += L"  \"installedOs\": " + JsonString(CDiskInventory::DetectInstalledOs(app.systemDrive)) + L",\n";
    out += L"  \"protection\": " + protection + L"\n}\n";
    CliOut(out);
    return kCliSuccess;
}
