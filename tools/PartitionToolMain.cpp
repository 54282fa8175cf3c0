// tkpart.exe: the partitioning tool of the USB drive maker. Exit code 0 done, 1 failed (one line on
// the standard error stream says why), 2 an argument text it does not understand.
#include <windows.h>

#include <cstdarg>

#include "foundation/ProtectedLiteral.h"
#include "texts/usbprep_texts.h"
#include "tools/ToolCommon.h"
#include "tools/ToolMachine.h"
#include "usbprep/DiskGuard.h"
#include "usbprep/DiskIdentity.h"

int wmain() {
    const std::wstring arguments = ArgumentText();
    PartitionCommand command;
    std::wstring why;
    if (!ParsePartitionCommand(arguments, command, &why)) {
        if (!why.empty()) PrintError(why);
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
    // The disk must still be the one the caller chose: numbers change when disks come and go.
    std::wstring current;
    const DiskCheck same = CheckDiskIdentity(machine->Seam(), number, command.identity, current);
    if (same != DiskCheck::Usable) {
        PrintError(DiskCheckMessage(same, number));
        return 1;
    }
    std::unique_ptr<RawDisk> disk = machine->OpenDisk(number);
    if (!disk) {
        PrintError(DiskCheckMessage(DiskCheck::CannotOpen, number));
        return 1;
    }
    // Once more with the disk open: the number still names the chosen disk.
    if (CheckDiskIdentity(machine->Seam(), number, command.identity, current) != DiskCheck::Usable) {
        PrintError(DiskCheckMessage(DiskCheck::OtherDisk, number));
        return 1;
    }
    const int result = RunPartitionCommand(command, number, *disk, machine->Ntfs(), error, SignatureAfterErase(current));
    if (result != 0) PrintError(error);
    return result;
}
