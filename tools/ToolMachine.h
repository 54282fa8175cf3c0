#pragma once
// What the disk tools need from the computer they run on. tkpart.exe and tkboot.exe are built with the
// Windows implementation (ToolMachineWindows.cpp); their sandbox builds with the simulated machine
// (ToolMachineSandbox.cpp), where the stick is the raw image file the machine description names.
#include <memory>
#include <string>

#include "machine/Machine.h"
#include "usbprep/PartitionTool.h"
#include "usbprep/RawDisk.h"

class ToolMachine {
public:
    virtual ~ToolMachine() = default;
    virtual Machine& Seam() = 0;
    // The disk `number` (from 0) opened for writing; null when it does not open.
    virtual std::unique_ptr<RawDisk> OpenDisk(DWORD number) = 0;
    virtual NtfsFormatter& Ntfs() = 0;
    // Takes the disk's volumes off line so that nothing holds them while the disk is rewritten.
    virtual bool DismountVolumes(DWORD number) = 0;
};

// Null with `error` when the machine cannot be had (the sandbox without its description).
std::unique_ptr<ToolMachine> OpenToolMachine(std::wstring& error);
