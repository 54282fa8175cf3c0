#include "machine/WindowsMachine.h"

#include <initguid.h>  // GUID_DEVINTERFACE_DISK is defined here, not only declared

#include <propsys.h>
#include <setupapi.h>
#include <shobjidl.h>
#include <winioctl.h>

#include <vector>

#include "foundation/ProcessUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "framework/ComPtr.h"
#include "framework/Handles.h"
#include "texts/foundation_texts.h"
#include "texts/machine_texts.h"

namespace {

constexpr DWORD kDetailBufferBytes = 1024;

// The present disk interfaces and the detail buffer their paths are read into.
class SetupDiskInterfaces : public DiskInterfaceList {
public:
    explicit SetupDiskInterfaces(HDEVINFO set) : set_(set), detail_(kDetailBufferBytes) {
        // The detail record's size is that of its fixed part: 6 bytes in a 32-bit process, 8 in a
        // 64-bit one (the setup API checks it).
        reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detail_.data())->cbSize =
            sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    }
    ~SetupDiskInterfaces() override { SetupDiDestroyDeviceInfoList(set_); }
    SetupDiskInterfaces(const SetupDiskInterfaces&) = delete;
    SetupDiskInterfaces& operator=(const SetupDiskInterfaces&) = delete;

    bool DevicePath(DWORD index, std::wstring& path) override {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        if (!SetupDiEnumDeviceInterfaces(set_, nullptr, &GUID_DEVINTERFACE_DISK, index, &data)) return false;
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detail_.data());
        if (!SetupDiGetDeviceInterfaceDetailW(set_, &data, detail, kDetailBufferBytes, nullptr, nullptr)) return false;
        // The path ends inside the buffer even when the system filled it to the last byte.
        const std::size_t offset = reinterpret_cast<BYTE*>(detail->DevicePath) - detail_.data();
        const std::size_t room = (kDetailBufferBytes - offset) / sizeof(wchar_t);
        path.assign(detail->DevicePath, wcsnlen(detail->DevicePath, room));
        return true;
    }

private:
    HDEVINFO set_;
    std::vector<BYTE> detail_;
};

class WindowsDevice : public MachineDevice {
public:
    explicit WindowsDevice(HANDLE handle) : handle_(handle) {}
    bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
        DWORD written = 0;
        const BOOL ok = DeviceIoControl(handle_.Get(), code, const_cast<void*>(in), inSize, out, outSize, &written,
                                        nullptr);
        if (returned) *returned = written;
        return ok != FALSE;
    }

private:
    UniqueHandle handle_;
};

}  // namespace

bool WindowsMachine::RestartComputer() { return ::RestartComputer(); }

std::unique_ptr<DiskInterfaceList> WindowsMachine::OpenDiskInterfaces() {
    const HDEVINFO set =
        SetupDiGetClassDevsW(&GUID_DEVINTERFACE_DISK, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<SetupDiskInterfaces>(set);
}

std::unique_ptr<MachineDevice> WindowsMachine::OpenDevice(const std::wstring& path, DWORD access, DWORD share) {
    const HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<WindowsDevice>(handle);
}

DWORD WindowsMachine::LogicalDriveStrings(DWORD length, wchar_t* buffer) {
    return GetLogicalDriveStringsW(length, buffer);
}

UINT WindowsMachine::DriveType(const std::wstring& root) { return GetDriveTypeW(root.c_str()); }

bool WindowsMachine::VolumeInformation(const std::wstring& root, wchar_t* label, DWORD labelSize,
                                       wchar_t* fileSystem, DWORD fileSystemSize) {
    return GetVolumeInformationW(root.c_str(), label, labelSize, nullptr, nullptr, nullptr, fileSystem,
                                 fileSystemSize) != FALSE;
}

bool WindowsMachine::FreeSpace(const std::wstring& root, ULARGE_INTEGER* availableToCaller) {
    return GetDiskFreeSpaceExW(root.c_str(), availableToCaller, nullptr, nullptr) != FALSE;
}

bool WindowsMachine::DefineDosDevice(DWORD flags, const std::wstring& deviceName, const std::wstring& targetPath) {
    return DefineDosDeviceW(flags, deviceName.c_str(), targetPath.c_str()) != FALSE;
}

bool WindowsMachine::ReadVolumeProtection(const std::wstring& drive, ULONG* status) {
    const HMODULE shell = LoadLibraryW(RevealLiteralW(lit::MachineShellLibrary));
    shellLibrary_ = shell;
    if (!shell) return false;
    std::call_once(createItemOnce_, [&] {
        createItem_ = reinterpret_cast<CreateItemFunction>(
            reinterpret_cast<void*>(GetProcAddress(shell, RevealLiteralA(lita::MachineCreateItemFunction))));
    });
    const CreateItemFunction createItem = createItem_;
    if (!createItem) return false;
    IShellItem2* rawItem = nullptr;
    if (FAILED(createItem(drive.c_str(), nullptr, IID_IShellItem2, reinterpret_cast<void**>(&rawItem))) || !rawItem)
        return false;
    ComPtr<IShellItem2> item(rawItem);

    const HMODULE properties = LoadLibraryW(RevealLiteralW(lit::MachinePropertyLibrary));
    propertyLibrary_ = properties;
    if (!properties) return false;
    std::call_once(propertyKeyOnce_, [&] {
        propertyKey_ = reinterpret_cast<PropertyKeyFunction>(
            reinterpret_cast<void*>(GetProcAddress(properties, RevealLiteralA(lita::MachinePropertyKeyFunction))));
    });
    const PropertyKeyFunction propertyKey = propertyKey_;
    if (!propertyKey) return false;
    PROPERTYKEY key{};
    if (FAILED(propertyKey(RevealLiteralW(lit::MachineProtectionProperty), &key))) return false;

    PROPVARIANT value;
    PropVariantInit(&value);
    if (FAILED(item->GetProperty(key, &value))) return false;
    item.Reset();
    *status = value.ulVal;
    PropVariantClear(&value);
    return true;
}

ToolRun WindowsMachine::RunTool(const std::wstring& program, const std::wstring& arguments, ToolOutput output,
                                bool showWindow) {
    ToolRun run;
    if (output == ToolOutput::Ignore) {
        run.exitCode = ::RunAndWait(program, arguments, showWindow);
        return run;
    }
    // The program quoted when it holds a space, so the system cannot take a shorter prefix of the path.
    std::wstring line = program.find(L' ') != std::wstring::npos ? L'"' + program + L'"' : program;
    if (!arguments.empty()) line += L' ' + arguments;
    run.output = RunCaptureOutput(line);
    const bool started = run.output != RevealLiteralW(lit::UtilStartFailedText) &&
                         run.output != RevealLiteralW(lit::UtilPipeFailedText);
    run.exitCode = started ? kRunNoExitCode : kRunNotStarted;
    return run;
}

EXECUTION_STATE WindowsMachine::SetExecutionState(EXECUTION_STATE state) { return SetThreadExecutionState(state); }

void WindowsMachine::ShowTaskbarProgress(HWND window, TaskbarState state, ULONGLONG completed, ULONGLONG total) {
    // Made for each call: the calls are few (a state change or a new whole percent), and no COM
    // object outlives the apartment of the thread that made it.
    const ComInitializer com;
    ComPtr<ITaskbarList3> taskbar;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3, taskbar.PutVoid())) ||
        !taskbar || FAILED(taskbar->HrInit()))
        return;
    TBPFLAG flag = TBPF_NOPROGRESS;
    switch (state) {
        case TaskbarState::None: flag = TBPF_NOPROGRESS; break;
        case TaskbarState::Indeterminate: flag = TBPF_INDETERMINATE; break;
        case TaskbarState::Normal: flag = TBPF_NORMAL; break;
        case TaskbarState::Paused: flag = TBPF_PAUSED; break;
        case TaskbarState::Error: flag = TBPF_ERROR; break;
    }
    // The value first: setting it would switch an error or paused button back to normal.
    if (flag == TBPF_NORMAL || flag == TBPF_PAUSED || flag == TBPF_ERROR)
        taskbar->SetProgressValue(window, completed, total);
    taskbar->SetProgressState(window, flag);
}

void WindowsMachine::FlashUntilFront(HWND window) {
    FLASHWINFO flash{};
    flash.cbSize = sizeof(flash);
    flash.hwnd = window;
    flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    FlashWindowEx(&flash);
}

int WindowsMachine::InstalledMemoryKilobytes(ULONGLONG* kilobytes) {
    using MemoryFunction = BOOL(WINAPI*)(PULONGLONG);
    // The function exists from Vista SP1 on; its library is always loaded.
    const HMODULE kernel = GetModuleHandleW(RevealLiteralW(lit::MachineKernelLibrary));
    if (!kernel) return -1;
    const auto function = reinterpret_cast<MemoryFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, RevealLiteralA(lita::MachineInstalledMemoryFunction))));
    if (!function) return -1;
    return function(kilobytes) ? 1 : 0;
}

bool WindowsMachine::MemoryStatus(MEMORYSTATUSEX* status) { return GlobalMemoryStatusEx(status) != FALSE; }
