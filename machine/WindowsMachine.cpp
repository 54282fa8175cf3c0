#include "machine/WindowsMachine.h"

#include <initguid.h>  // GUID_DEVINTERFACE_DISK is defined here, not only declared

#include <propsys.h>
#include <setupapi.h>
#include <shobjidl.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "foundation/ProcessUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "framework/ComPtr.h"
#include "framework/Handles.h"
#include "texts/foundation_texts.h"
#include "texts/exporttools_texts.h"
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

bool WindowsMachine::SetVolumeLabel(const std::wstring& root, const std::wstring& label) {
    return SetVolumeLabelW(root.c_str(), label.c_str()) != FALSE;
}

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

bool WindowsMachine::RunningWindowsVersion(WindowsVersion& version) {
    // GetVersionEx answers what the program's manifest lets it see; the kernel's own answer does not lie.
    using VersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    const HMODULE ntdll = GetModuleHandleW(RevealLiteralW(lit::ExportNtLibrary));
    if (!ntdll) return false;
    const auto function = reinterpret_cast<VersionFunction>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, RevealLiteralA(lita::ExportVersionFunction))));
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (!function || function(&info) != 0) return false;
    version = {info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
    return true;
}

namespace {

// The network class of the setup API ({4d36e972-e325-11ce-bfc1-08002be10318}).
constexpr GUID kNetworkClass = {0x4d36e972, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr DWORD kTextBytes = 512;

// A device information set of the setup API, destroyed when the object goes.
class DeviceInfoSet {
public:
    explicit DeviceInfoSet(HDEVINFO set) : set_(set) {}
    ~DeviceInfoSet() {
        if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
    }
    DeviceInfoSet(const DeviceInfoSet&) = delete;
    DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;
    HDEVINFO Get() const { return set_; }
    explicit operator bool() const { return set_ != INVALID_HANDLE_VALUE; }

private:
    HDEVINFO set_;
};

std::wstring DeviceText(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t text[kTextBytes / sizeof(wchar_t)] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<BYTE*>(text),
                                           sizeof(text) - sizeof(wchar_t), nullptr) ||
        type != REG_SZ)
        return {};
    return text;
}

std::wstring KeyText(HKEY key, const char* name) {
    wchar_t text[kTextBytes / sizeof(wchar_t)] = {};
    DWORD type = 0;
    DWORD size = sizeof(text) - sizeof(wchar_t);
    if (RegQueryValueExW(key, RevealLiteralW(name), nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return text;
}

}  // namespace

std::vector<NetworkAdapter> WindowsMachine::NetworkAdapters() {
    std::vector<NetworkAdapter> adapters;
    const DeviceInfoSet devices(SetupDiGetClassDevsW(&kNetworkClass, nullptr, nullptr, DIGCF_PRESENT));
    if (!devices) return adapters;
    const HDEVINFO set = devices.Get();
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    for (DWORD index = 0; index < 256 && SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        wchar_t instance[kTextBytes / sizeof(wchar_t)] = {};
        if (!SetupDiGetDeviceInstanceIdW(set, &device, instance, static_cast<DWORD>(std::size(instance)), nullptr)) continue;
        // Miniports, tunnels and other software adapters sit under these enumerators; a new Windows
        // brings them along by itself.
        const std::wstring id = instance;
        if (_wcsnicmp(id.c_str(), RevealLiteralW(lit::ExportRootEnumerator), 5) == 0 ||
            _wcsnicmp(id.c_str(), RevealLiteralW(lit::ExportSoftwareEnumerator), 4) == 0)
            continue;
        NetworkAdapter adapter;
        adapter.name = DeviceText(set, device, SPDRP_FRIENDLYNAME);
        if (adapter.name.empty()) adapter.name = DeviceText(set, device, SPDRP_DEVICEDESC);
        const HKEY driverKey = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
        if (driverKey != INVALID_HANDLE_VALUE) {
            UniqueRegKey key(driverKey);
            adapter.driverInf = KeyText(key.Get(), lit::ExportInfPathValue);
            adapter.provider = KeyText(key.Get(), lit::ExportProviderValue);
            adapter.version = KeyText(key.Get(), lit::ExportDriverVersionValue);
        }
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

namespace {

// The wireless service's functions, looked up at run time: systems without the wireless feature (server
// editions) have no such library, and the program must start there too.
struct WlanFunctions {
    using Open = DWORD(WINAPI*)(DWORD, PVOID, PDWORD, PHANDLE);
    using Close = DWORD(WINAPI*)(HANDLE, PVOID);
    using EnumInterfaces = DWORD(WINAPI*)(HANDLE, PVOID, void**);
    using ProfileList = DWORD(WINAPI*)(HANDLE, const GUID*, PVOID, void**);
    using Free = VOID(WINAPI*)(PVOID);
    Open open = nullptr;
    Close close = nullptr;
    EnumInterfaces enumInterfaces = nullptr;
    ProfileList profileList = nullptr;
    Free free = nullptr;
};

// The leading count of the service's lists (WLAN_INTERFACE_INFO_LIST, WLAN_PROFILE_INFO_LIST): the
// number of items, then the index of the current one.
struct WlanListHeader {
    DWORD count;
    DWORD index;
};
// The interface's identifier opens each WLAN_INTERFACE_INFO (532 bytes: GUID, 256-character
// description, state).
constexpr std::size_t kWlanInterfaceInfoBytes = sizeof(GUID) + 256 * sizeof(wchar_t) + sizeof(DWORD);

// A list the service allocated, freed when the object goes.
class WlanMemory {
public:
    explicit WlanMemory(WlanFunctions::Free free) : free_(free) {}
    ~WlanMemory() {
        if (memory_) free_(memory_);
    }
    WlanMemory(const WlanMemory&) = delete;
    WlanMemory& operator=(const WlanMemory&) = delete;
    void** Out() { return &memory_; }
    const BYTE* Bytes() const { return static_cast<const BYTE*>(memory_); }

private:
    WlanFunctions::Free free_;
    void* memory_ = nullptr;
};

// A session with the wireless service, closed when the object goes.
struct WlanClient {
    explicit WlanClient(WlanFunctions::Close closeFunction) : close(closeFunction) {}
    ~WlanClient() {
        if (handle) close(handle, nullptr);
    }
    WlanClient(const WlanClient&) = delete;
    WlanClient& operator=(const WlanClient&) = delete;
    WlanFunctions::Close close;
    HANDLE handle = nullptr;
};

}  // namespace

std::size_t WindowsMachine::SavedWifiProfileCount() {
    // The library of this process's own bitness: the system folder as this process sees it.
    wchar_t system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 0;
    const std::wstring library = std::wstring(system) + L"\\" + RevealLiteralW(lit::ExportWlanLibrary);
    const UniqueModule loaded(LoadLibraryExW(library.c_str(), nullptr, 0));
    if (!loaded) return 0;
    const HMODULE module = loaded.Get();
    WlanFunctions wlan;
    const auto find = [module](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, RevealLiteralA(name))); };
    wlan.open = reinterpret_cast<WlanFunctions::Open>(find(lita::ExportWlanOpen));
    wlan.close = reinterpret_cast<WlanFunctions::Close>(find(lita::ExportWlanClose));
    wlan.enumInterfaces = reinterpret_cast<WlanFunctions::EnumInterfaces>(find(lita::ExportWlanEnumInterfaces));
    wlan.profileList = reinterpret_cast<WlanFunctions::ProfileList>(find(lita::ExportWlanProfileList));
    wlan.free = reinterpret_cast<WlanFunctions::Free>(find(lita::ExportWlanFree));
    if (!wlan.open || !wlan.close || !wlan.enumInterfaces || !wlan.profileList || !wlan.free) return 0;

    constexpr DWORD kClientVersion = 2;  // Vista and later
    DWORD negotiated = 0;
    WlanClient client(wlan.close);
    if (wlan.open(kClientVersion, nullptr, &negotiated, &client.handle) != ERROR_SUCCESS) return 0;  // no service
    std::size_t profiles = 0;
    {
        WlanMemory interfaces(wlan.free);
        if (wlan.enumInterfaces(client.handle, nullptr, interfaces.Out()) == ERROR_SUCCESS && interfaces.Bytes()) {
            const auto* header = reinterpret_cast<const WlanListHeader*>(interfaces.Bytes());
            for (DWORD i = 0; i < header->count && i < 64; ++i) {
                GUID id{};
                memcpy(&id, interfaces.Bytes() + sizeof(WlanListHeader) + i * kWlanInterfaceInfoBytes, sizeof(id));
                WlanMemory list(wlan.free);
                if (wlan.profileList(client.handle, &id, nullptr, list.Out()) == ERROR_SUCCESS && list.Bytes())
                    profiles += reinterpret_cast<const WlanListHeader*>(list.Bytes())->count;
            }
        }
    }
    return profiles;
}
