#pragma once
// The tools' own check before they touch a disk: it must be attached through USB and must not hold
// the running Windows. The tools check this themselves, whatever disk number they are given.
#include <string>

#include "machine/Machine.h"

enum class DiskCheck { Usable, CannotOpen, NotUsb, SystemDisk, Unknown };

// Asks the machine about disk `number` (the system's count, from 0): its storage bus, and the disks
// that the system drive's volume lies on.
DiskCheck CheckToolTargetDisk(Machine& machine, DWORD number);

// The message for a check that failed (empty for Usable).
std::wstring DiskCheckMessage(DiskCheck check, DWORD number);
