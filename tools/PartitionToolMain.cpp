// tkpart.exe: the partitioning tool of the USB drive maker. Exit code 0 done, 1 failed (one line on
// the standard error stream says why), 2 an argument text it does not understand.
#include <windows.h>

#include <cstdarg>

#include "foundation/ProtectedLiteral.h"
#include "texts/usbprep_texts.h"
#include "tools/ToolCommon.h"
#include "tools/ToolMachine.h"
#include "usbprep/DiskGuard.h"

namespace {

}  // namespace

int wmain() {
    const std::wstring arguments = ArgumentText();
    PartitionCommand command;
    if (!ParsePartitionCommand(arguments, command)) {
        PrintError(FormatLiteralW(lit::PartErrorArguments, arguments.c_str()));
        PrintError(FormatLiteralW(lit::PartUsage, RevealLiteralW(lit::PartToolPartitionName)));
        return 2;
    }
    std::wstring error;
    std::unique_ptr<ToolMachine> machine = OpenToolMachine(error);
    if (!machine) {
        PrintError(error);
        return 1;
    }
    const DWORD number = command.disk - 1;
    const DiskCheck check = CheckToolTargetDisk(machine->Seam(), number);
    if (check != DiskCheck::Usable) {
        PrintError(DiskCheckMessage(check, number));
        return 1;
    }
    std::unique_ptr<RawDisk> disk = machine->OpenDisk(number);
    if (!disk) {
        PrintError(DiskCheckMessage(DiskCheck::CannotOpen, number));
        return 1;
    }
    const int result = RunPartitionCommand(command, number, *disk, machine->Ntfs(), error);
    if (result != 0) PrintError(error);
    return result;
}
