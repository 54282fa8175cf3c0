#pragma once
// The sandbox's machine, read from a description (machine/MachineDescription.h): it answers the disk,
// volume, drive-letter, drive-encryption and memory queries from the description, with the same
// structures Windows returns, and does nothing to the computer: each request that would change it is
// recorded as one line of the record file, which the end-to-end tests read.
//
// Volumes with a host folder are mapped as Wine drives while the machine is loaded, so files written
// to D:\ land in the folder that stands for D: (see machine/WineDrives.h).
//
// A disk with a raw image is read again whenever the disks or the drive letters are listed or a device
// is opened, so the program sees what the sandbox's disk tools wrote, as Windows does. Its `mounts`
// become volumes with their letters while their partitions hold a FAT32 or NTFS file system; their
// letters lead to their host folders, whose files the sandbox's disk tools put into the image when
// they take the volumes off line (tools/ToolMachineSandbox.cpp).
//
// Outside tools are not run: each run is recorded with its arguments and answered by a recorder tool
// (machine/BootToolRecorder.h, machine/EncryptionToolRecorder.h, machine/ExportToolRecorder.h) or,
// when the description asks for it, fails. The system boot store is a file of the volume the
// description marks; the machine holds it open without sharing while it is loaded, as Windows holds
// its own store.
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/Handles.h"
#include "machine/EncryptionToolRecorder.h"
#include "machine/Machine.h"
#include "machine/MachineDescription.h"
#include "machine/MachineRecorder.h"

class SimulatedMachine : public Machine {
public:
    // An empty machine (no disks, no volumes) that records into `recordPath`.
    explicit SimulatedMachine(std::wstring recordPath);
    SimulatedMachine(MachineDescription description, std::wstring recordPath);

    // Reads the description file and maps its volumes' folders. Null with `error` naming the fault.
    static std::unique_ptr<SimulatedMachine> Load(const std::wstring& descriptionPath, const std::wstring& rootBase,
                                                  const std::wstring& recordPath, std::wstring& error);
    // The sandbox program's machine: the description named by the environment (see README.md). Null
    // with `error` saying what is missing or wrong.
    static std::unique_ptr<SimulatedMachine> FromEnvironment(const std::wstring& recordPath, std::wstring& error);

    const MachineDescription& Description() const { return description_; }
    const MachineRecorder& Recorder() const { return recorder_; }

    bool RestartComputer() override;

    std::unique_ptr<DiskInterfaceList> OpenDiskInterfaces() override;
    std::unique_ptr<MachineDevice> OpenDevice(const std::wstring& path, DWORD access, DWORD share) override;
    DWORD LogicalDriveStrings(DWORD length, wchar_t* buffer) override;
    UINT DriveType(const std::wstring& root) override;
    bool SetVolumeLabel(const std::wstring& root, const std::wstring& label) override;
    bool VolumeInformation(const std::wstring& root, wchar_t* label, DWORD labelSize, wchar_t* fileSystem,
                           DWORD fileSystemSize) override;
    bool FreeSpace(const std::wstring& root, ULARGE_INTEGER* availableToCaller) override;
    bool DefineDosDevice(DWORD flags, const std::wstring& deviceName, const std::wstring& targetPath) override;

    bool ReadVolumeProtection(const std::wstring& drive, ULONG* status) override;

    ToolRun RunTool(const std::wstring& program, const std::wstring& arguments, ToolOutput output,
                    bool showWindow) override;
    // The Windows path of the system boot store's file; empty when the description names none.
    const std::wstring& SystemStorePath() const { return systemStorePath_; }
    // The system store as it stands (the machine holds its file open, so nobody else can read it);
    // false when there is none.
    bool SystemStoreText(std::string& text) const;

    // The described Windows version and network adapters.
    bool RunningWindowsVersion(WindowsVersion& version) override;
    std::vector<NetworkAdapter> NetworkAdapters() override;
    std::size_t SavedWifiProfileCount() override;

    // The described folder links and unreadable folders; any other folder as Wine shows it.
    bool FolderLink(const std::wstring& folder, std::wstring& target) override;
    DWORD FolderListing(const std::wstring& folder) override;
    // Recorded: each execution state asked for, each change of the taskbar state (not every value) and
    // each flash.
    EXECUTION_STATE SetExecutionState(EXECUTION_STATE state) override;
    void ShowTaskbarProgress(HWND window, TaskbarState state, ULONGLONG completed, ULONGLONG total) override;
    void FlashUntilFront(HWND window) override;

    int InstalledMemoryKilobytes(ULONGLONG* kilobytes) override;
    bool MemoryStatus(MEMORYSTATUSEX* status) override;

    // The interface path the setup API gives for the disk at `index` in the description.
    static std::wstring InterfacePath(std::size_t index);

private:
    // A letter defined with DefineDosDevice: its target and the volume it reaches (null: none).
    struct DefinedLetter {
        std::wstring target;
        const SimulatedVolume* volume = nullptr;
        bool mapped = false;
    };

    // The volume a drive text ("E:", "E:\") reaches now; null when none.
    const SimulatedVolume* VolumeOfLocked(const std::wstring& drive) const;
    // The letterless volume of the partition a target (\Device\HarddiskN\PartitionM) names.
    const SimulatedVolume* VolumeOfTarget(const std::wstring& target) const;
    bool MapRoots(std::wstring& error);
    // Creates the system store when missing and holds it open.
    bool PrepareSystemStore(std::wstring& error);
    // Reads the image disks' tables again and mounts or takes away their volumes.
    void RefreshImageDisksLocked();
    // A path on a volume with a host folder as a path in that folder; other paths unchanged.
    std::wstring HostPathLocked(const std::wstring& path) const;
    bool IsSystemStoreLocked(const std::wstring& path) const;
    VolumeEncryption* EncryptionLocked(const std::wstring& drive);
    // The answer a failure of the description gives for this run; false when none applies.
    bool InjectedFailureLocked(const std::wstring& program, const std::wstring& arguments, ToolRun& run);
    friend class SimulatedStoreFiles;
    friend class SimulatedEncryptionVolumes;

    MachineDescription description_;
    MachineRecorder recorder_;
    // Guards defined_, encryption_ and the tool runs: the check worker and the dialogs' threads ask at once.
    mutable std::mutex lock_;
    std::map<wchar_t, DefinedLetter> defined_;
    // Partitions reached through a defined letter that the description gives no volume for.
    mutable std::list<SimulatedVolume> unformatted_;
    // The volumes of the image disks' mounts (addresses stay; `present` while mounted).
    struct MountVolume {
        SimulatedVolume volume;
        bool present = false;
    };
    std::list<MountVolume> mounts_;
    bool mapsDrives_ = false;  // only a loaded machine maps letters (the tools reach no files through them)
    std::wstring systemStorePath_;
    UniqueHandle systemStore_;
    std::map<const SimulatedVolume*, VolumeEncryption> encryption_;
    EXECUTION_STATE executionState_ = ES_CONTINUOUS;  // as a thread starts: nothing required
    TaskbarState taskbarState_ = TaskbarState::None;
    std::vector<int> failuresGiven_;  // per tool failure of the description: runs it failed so far
};
