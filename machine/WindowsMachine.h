#pragma once
// The real machine: every request goes to Windows, with the calls, flags and buffer sizes the
// program's design names.
#include <atomic>
#include <mutex>

#include "machine/Machine.h"

class WindowsMachine : public Machine {
public:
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

    EXECUTION_STATE SetExecutionState(EXECUTION_STATE state) override;
    void ShowTaskbarProgress(HWND window, TaskbarState state, ULONGLONG completed, ULONGLONG total) override;
    void FlashUntilFront(HWND window) override;
    bool RunningWindowsVersion(WindowsVersion& version) override;
    std::vector<NetworkAdapter> NetworkAdapters() override;
    std::size_t SavedWifiProfileCount() override;

    int InstalledMemoryKilobytes(ULONGLONG* kilobytes) override;
    bool MemoryStatus(MEMORYSTATUSEX* status) override;

private:
    using CreateItemFunction = HRESULT(WINAPI*)(PCWSTR, void*, REFIID, void**);
    using PropertyKeyFunction = HRESULT(WINAPI*)(PCWSTR, void*);

    // The shell's two functions are looked up once per machine (the protected-volume dialog asks from
    // threads of its own, so the first lookups may race); the libraries are loaded on every call and
    // never freed, as the shell expects them to stay.
    std::once_flag createItemOnce_;
    std::once_flag propertyKeyOnce_;
    std::atomic<CreateItemFunction> createItem_{nullptr};
    std::atomic<PropertyKeyFunction> propertyKey_{nullptr};
    std::atomic<HMODULE> shellLibrary_{nullptr};
    std::atomic<HMODULE> propertyLibrary_{nullptr};
};
