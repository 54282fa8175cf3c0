#pragma once
// The machine seam: what Wine cannot stand in for (disks and partitions, drive letters, drive
// encryption, installed memory, the boot set-up and its tools, the restart) goes through this
// interface. tarvik.exe is built with the Windows implementation, which makes the system calls
// themselves; tarvik-sandbox.exe with a simulated machine read from a description file, which answers
// with the same structures byte for byte and records what it is asked to do.
//
// Each method stands for one system call and keeps its contract (arguments, buffers, results), so the
// callers' code is the same on both machines. The defaults answer as a machine without disks, volumes
// or memory figures (test stand-ins override what they need).
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/FileUtils.h"

// An open device or volume (CreateFileW on a device path); closed when the object goes.
class MachineDevice {
public:
    virtual ~MachineDevice() = default;
    // DeviceIoControl without overlapped I/O. False on failure (GetLastError tells why); `returned`
    // receives the number of bytes written into `out`.
    virtual bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) = 0;
};

// The setup API's list of present disk interfaces (SetupDiGetClassDevsW with the disk interface class).
class DiskInterfaceList {
public:
    virtual ~DiskInterfaceList() = default;
    // SetupDiEnumDeviceInterfaces for member `index`, then SetupDiGetDeviceInterfaceDetailW into a
    // 1024-byte detail buffer; false when either call fails.
    virtual bool DevicePath(DWORD index, std::wstring& path) = 0;
};

// How the output of an outside tool is handled (Machine::RunTool).
enum class ToolOutput {
    Ignore,   // waited for up to 5 minutes; the exit code counts
    Capture,  // what the tool writes to standard output and error is read until it closes them
};

// The progress shown on a window's taskbar button (ITaskbarList3's TBPF_* states).
enum class TaskbarState { None, Indeterminate, Normal, Paused, Error };

// What one run of an outside tool gave. The exit code follows RunAndWait (foundation/ProcessUtils.h):
// the tool's own code, -1 when it could not be started, -2 when its code could not be read, 259 when it
// still ran after the wait (it has then been ended, with the programs it started).
struct ToolRun {
    int exitCode = -1;
    std::wstring output;  // with ToolOutput::Capture
};

// The running Windows' version as the kernel reports it (no compatibility shim in between).
struct WindowsVersion {
    DWORD major = 0;
    DWORD minor = 0;
    DWORD build = 0;
};

// A present network adapter and the driver Windows installed for it.
struct NetworkAdapter {
    std::wstring name;       // the device's friendly name or description
    std::wstring driverInf;  // the installed INF: "oem12.inf" for a driver that came from outside Windows
    std::wstring provider;
    std::wstring version;
};

class Machine {
public:
    virtual ~Machine() = default;

    // Restarts the computer (the simulated machine records the request instead); false when the
    // restart could not be started.
    virtual bool RestartComputer() = 0;

    // --- Disks and volumes ---
    // The present disk interfaces; null when the list cannot be had.
    virtual std::unique_ptr<DiskInterfaceList> OpenDiskInterfaces() { return nullptr; }
    // CreateFileW(path, access, share, OPEN_EXISTING, no flags); null when it does not open.
    virtual std::unique_ptr<MachineDevice> OpenDevice(const std::wstring& /*path*/, DWORD /*access*/,
                                                      DWORD /*share*/) {
        return nullptr;
    }
    // GetLogicalDriveStringsW: the roots ("C:\" ...) separated by NULs; the needed length when the
    // buffer is too small, 0 on failure.
    virtual DWORD LogicalDriveStrings(DWORD /*length*/, wchar_t* /*buffer*/) { return 0; }
    // GetDriveTypeW of a root ("C:\").
    virtual UINT DriveType(const std::wstring& /*root*/) { return DRIVE_NO_ROOT_DIR; }
    // GetVolumeInformationW of a root: label and file-system name into the caller's buffers.
    virtual bool VolumeInformation(const std::wstring& /*root*/, wchar_t* /*label*/, DWORD /*labelSize*/,
                                   wchar_t* /*fileSystem*/, DWORD /*fileSystemSize*/) {
        return false;
    }
    // SetVolumeLabelW of a root ("E:\\").
    virtual bool SetVolumeLabel(const std::wstring& /*root*/, const std::wstring& /*label*/) { return false; }
    // GetDiskFreeSpaceExW of a root: the bytes available to the caller.
    virtual bool FreeSpace(const std::wstring& /*root*/, ULARGE_INTEGER* /*availableToCaller*/) { return false; }
    // DefineDosDeviceW.
    virtual bool DefineDosDevice(DWORD /*flags*/, const std::wstring& /*deviceName*/,
                                 const std::wstring& /*targetPath*/) {
        return false;
    }

    // --- Drive encryption ---
    // Reads the volume's drive-encryption protection status (the shell property of the drive's shell
    // item); the calling thread has COM initialised. False when the status is not available.
    virtual bool ReadVolumeProtection(const std::wstring& /*drive*/, ULONG* /*status*/) { return false; }

    // --- Outside tools ---
    // Runs an outside program (the system's boot-configuration and drive-encryption tools, disk tools)
    // with `arguments`, hidden unless `showWindow`. Ignore: waits and gives the exit code. Capture: gives
    // the output; the real machine does not wait for the exit code then (it gives -2), so a caller that
    // needs the code runs the tool with Ignore. Every run of an outside tool goes through here.
    virtual ToolRun RunTool(const std::wstring& /*program*/, const std::wstring& /*arguments*/, ToolOutput /*output*/,
                            bool /*showWindow*/) {
        return {};
    }

    // --- Folders: links and refused listings (Wine makes no folder links and refuses no listing) ---
    // Whether `folder` is a folder link; `target` gets where it leads (empty when that is not known).
    virtual bool FolderLink(const std::wstring& folder, std::wstring& target) { return FolderLinkTarget(folder, target); }
    // The error listing `folder` gives before its first entry (ERROR_SUCCESS: it can be listed).
    virtual DWORD FolderListing(const std::wstring& folder) { return FolderListingError(folder); }

    // --- Power and the taskbar: how a long job keeps the computer awake and calls the user back ---
    // SetThreadExecutionState on the calling thread; the previous state, 0 on failure.
    virtual EXECUTION_STATE SetExecutionState(EXECUTION_STATE /*state*/) { return 0; }
    // The taskbar button of the top-level `window`: its progress state and, for Normal, Paused and
    // Error, the value `completed` of `total`.
    virtual void ShowTaskbarProgress(HWND /*window*/, TaskbarState /*state*/, ULONGLONG /*completed*/,
                                     ULONGLONG /*total*/) {}
    // FlashWindowEx: caption and taskbar button flash until the window comes to the front.
    virtual void FlashUntilFront(HWND /*window*/) {}
    // --- The running Windows and its network adapters ---
    // RtlGetVersion; false when it cannot be had.
    virtual bool RunningWindowsVersion(WindowsVersion& /*version*/) { return false; }
    // The present network adapters of physical devices (software adapters left out), in the setup
    // API's order.
    virtual std::vector<NetworkAdapter> NetworkAdapters() { return {}; }
    // How many Wi-Fi profiles the wireless service keeps over all its interfaces (WlanGetProfileList); 0
    // when there is no wireless service or interface.
    virtual std::size_t SavedWifiProfileCount() { return 0; }

    // --- Memory ---
    // The system's installed-memory function (in kilobytes). -1 when this Windows has no such
    // function, 0 when it failed, 1 when `kilobytes` was set.
    virtual int InstalledMemoryKilobytes(ULONGLONG* /*kilobytes*/) { return -1; }
    // GlobalMemoryStatusEx.
    virtual bool MemoryStatus(MEMORYSTATUSEX* /*status*/) { return false; }
};
