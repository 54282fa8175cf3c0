// tkboot.exe: the boot-record tool of the USB drive maker (partition order, GRUB's boot record) and
// its preparation step (the disk's volumes taken off line). Exit codes as tkpart.exe.
#include <windows.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/ProtectedLiteral.h"
#include "texts/usbprep_texts.h"
#include "tools/ToolCommon.h"
#include "tools/ToolMachine.h"
#include "usbprep/DiskGuard.h"

namespace {

// A GRUB image beside the program, at most 1 MiB.
bool ReadImage(const std::wstring& path, std::string& bytes) {
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    if (!file) return false;
    std::ostringstream content;
    content << file.rdbuf();
    bytes = content.str();
    // The whole file is read before the size check; an unreadable or empty file fails, and so does
    // one over 1u << 20 = 1048576 bytes.
    return !bytes.empty() && bytes.size() <= (1u << 20);
}

}  // namespace

int wmain() {
    const std::wstring arguments = ArgumentText();
    BootRecordCommand command;
    if (!ParseBootRecordCommand(arguments, command)) {
        PrintError(FormatLiteralW(lit::PartErrorArguments, arguments.c_str()));
        return 2;
    }
    std::wstring error;
    std::unique_ptr<ToolMachine> machine = OpenToolMachine(error);
    if (!machine) {
        PrintError(error);
        return 1;
    }
    // Here command.disk goes to the checks as is, with no shift.
    const DiskCheck check = CheckToolTargetDisk(machine->Seam(), command.disk);
    if (check != DiskCheck::Usable) {
        PrintError(DiskCheckMessage(check, command.disk));
        return 1;
    }
    std::wstring current;
    const DiskCheck same = CheckDiskIdentity(machine->Seam(), command.disk, command.identity, current);
    if (same != DiskCheck::Usable) {
        PrintError(DiskCheckMessage(same, command.disk));
        return 1;
    }
    // Dismounting needs only the two identity checks: it returns before any image is read or the
    // disk is opened.
    if (command.action == BootRecordAction::Dismount) return machine->DismountVolumes(command.disk) ? 0 : 1;

    BootLoaderImages loader;
    // Only InstallMbr reads the two images; any other action hands RunBootRecordCommand an empty
    // `loader`.
    if (command.action == BootRecordAction::InstallMbr) {
        const std::wstring folder = ProgramFolder();
        const std::wstring boot = folder + RevealLiteralW(lit::PartGrubBootImage);
        const std::wstring core = folder + RevealLiteralW(lit::PartGrubCoreImage);
        if (!ReadImage(boot, loader.bootImage) || !ReadImage(core, loader.coreImage)) {
            // The boot image's path is shown whichever of the two reads failed.
            PrintError(FormatLiteralW(lit::PartErrorArguments, boot.c_str()));
            return 1;
        }
    }
    // In the Windows build, opening first locks and dismounts the disk's volumes.
    std::unique_ptr<RawDisk> disk = machine->OpenDisk(command.disk);
    if (!disk) {
        PrintError(DiskCheckMessage(DiskCheck::CannotOpen, command.disk));
        return 1;
    }
    // Once more with the disk open: the number still names the chosen disk.
    if (CheckDiskIdentity(machine->Seam(), command.disk, command.identity, current) != DiskCheck::Usable) {
        PrintError(DiskCheckMessage(DiskCheck::OtherDisk, command.disk));
        return 1;
    }
    // The result is the exit code; a nonzero one is reported with the text left in `error`.
    const int result = RunBootRecordCommand(command, *disk, loader, error);
    if (result != 0) PrintError(error);
    return result;
}
