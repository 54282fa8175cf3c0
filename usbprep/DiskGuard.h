#pragma once
// The tools' own check before they touch a disk: it must be attached through USB, must be the disk the
// caller chose (usbprep/DiskIdentity.h), and must hold nothing the running Windows or this program
// needs: the system volume, the boot or EFI partition Windows started from, a page file, the program's
// folder, the work folder or the tool's own folder. The tools check this themselves, whatever disk
// number they are given.
#include <string>
#include <vector>

#include "machine/Machine.h"

enum class DiskCheck {
    Usable,
    CannotOpen,
    NotUsb,
    SystemDisk,    // holds the system volume (the system drive, the Windows folder)
    BootDisk,      // holds the boot or EFI partition
    PageFileDisk,  // holds a page file
    ProgramDisk,   // holds the program's folder, the work folder or the tool's own folder
    Unknown,       // the bus, or where the system volume lies, cannot be learnt
    NoIdentity,    // no identity was given, or the disk's own cannot be read
    OtherDisk,     // the disk is not the one chosen
};

// What must stay untouched. Paths are drive-letter paths ("C:\Windows"); boot volumes are volume
// device paths (\\?\GLOBALROOT\Device\HarddiskVolume1).
struct ProtectedPlaces {
    std::vector<std::wstring> systemPaths;
    std::vector<std::wstring> bootVolumes;
    std::vector<std::wstring> pageFiles;
    std::vector<std::wstring> programPaths;
};

// The running Windows' places: the system drive and the Windows folder, the system partition it names
// in its set-up key, the page files of its memory-management key (in use and configured; "?:" stands for
// the system drive), and `programPaths`.
ProtectedPlaces SystemProtectedPlaces(const std::vector<std::wstring>& programPaths);

// Asks the machine about disk `number` (the system's count, from 0): its storage bus, then the disks
// each protected place lies on. A system volume or boot volume whose disks cannot be learnt refuses
// every disk; a page file or program path on a volume the machine does not know (a network or
// virtual drive) lies on no disk.
DiskCheck CheckToolTargetDisk(Machine& machine, DWORD number, const ProtectedPlaces& places);
// The same with the running Windows' places and the tool's own folder.
DiskCheck CheckToolTargetDisk(Machine& machine, DWORD number);

// Compares the identity of disk `number` with `chosenToken`; `currentToken` receives the disk's own.
DiskCheck CheckDiskIdentity(Machine& machine, DWORD number, const std::wstring& chosenToken, std::wstring& currentToken);

// The message for a check that failed (empty for Usable).
std::wstring DiskCheckMessage(DiskCheck check, DWORD number);
