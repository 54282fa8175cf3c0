/*
 * Decides whether a disk tool may write to a physical disk. The disk must answer as a USB disk and
 * must hold none of the protected places, or a second check can compare it with the identity taken
 * when it was chosen. SystemProtectedPlaces gathers the places from an environment variable, the
 * Windows folder and two HKLM registry keys. CheckToolTargetDisk turns each place into the disks
 * its volume spans, then looks for the disk's number among them. Text constants are revealed with
 * RevealLiteralW only when they are used, and DiskCheckMessage turns any result into its message.
 */
#include "usbprep/DiskGuard.h"

#include <winioctl.h>

#include <algorithm>
#include <cstdarg>
#include <vector>

#include "foundation/ProtectedLiteral.h"
#include "machine/DiskQueries.h"
#include "texts/usbprep_texts.h"
#include "usbprep/DiskIdentity.h"

namespace {

// The extents buffer has room for 32 disks. A volume said to span more is cut to the first 32.
constexpr DWORD kMaxExtents = 32;

// The result is empty when the variable is unset, empty, or does not fit in MAX_PATH, because an
// oversized value returns a length of MAX_PATH or more.
std::wstring Environment(const char* name) {
    wchar_t value[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(RevealLiteralW(name), value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

// A REG_SZ or REG_MULTI_SZ value of HKLM as its strings; empty when absent.
std::vector<std::wstring> RegistryStrings(const char* key, const char* value) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, RevealLiteralW(key), 0, KEY_READ, &handle) != ERROR_SUCCESS) return {};
    DWORD type = 0;
    DWORD bytes = 0;
    std::vector<std::wstring> strings;
    // The first query only learns the type and size. Any other type, or a value of 64 KiB or more,
    // gives no strings.
    if (RegQueryValueExW(handle, RevealLiteralW(value), nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_MULTI_SZ || type == REG_EXPAND_SZ) && bytes > 0 && bytes < 65536) {
        // Two extra nulls end the buffer, so the walk below stops even when the stored value lacks
        // its own terminators.
        std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 2, L'\0');
        if (RegQueryValueExW(handle, RevealLiteralW(value), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) ==
            ERROR_SUCCESS) {
            // The loop walks the null-separated strings until an empty one. REG_SZ and
            // REG_EXPAND_SZ give only their first string, unexpanded.
            for (std::size_t i = 0; i < data.size() && data[i];) {
                const std::wstring item(data.data() + i);
                strings.push_back(item);
                i += item.size() + 1;
                if (type != REG_MULTI_SZ) break;
            }
        }
    }
    RegCloseKey(handle);
    return strings;
}

// The drive letter a path starts with (upper case), 0 for none; "\??\C:\..." counts too.
wchar_t DriveOf(const std::wstring& path) {
    std::wstring text = path;
    if (text.rfind(L"\\??\\", 0) == 0) text = text.substr(4);
    if (text.size() < 2 || text[1] != L':' || !iswalpha(text[0])) return 0;
    return static_cast<wchar_t>(towupper(text[0]));
}

// The disks a volume device lies on; false when they cannot be learnt.
bool DisksOfVolume(Machine& machine, const std::wstring& device, std::vector<DWORD>& disks) {
    // Access 0 is enough for the extents query. Sharing read and write lets volumes that are in
    // use still open.
    std::unique_ptr<MachineDevice> volume = machine.OpenDevice(device, 0, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!volume) return false;
    std::vector<BYTE> buffer(sizeof(VOLUME_DISK_EXTENTS) + (kMaxExtents - 1) * sizeof(DISK_EXTENT));
    DWORD returned = 0;
    if (!volume->Control(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &returned) ||
        returned < offsetof(VOLUME_DISK_EXTENTS, Extents))
        return false;
    const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer.data());
    // A volume that reports no extents counts as one whose disks cannot be learnt.
    const DWORD count = std::min<DWORD>(extents->NumberOfDiskExtents, kMaxExtents);
    if (count == 0) return false;
    for (DWORD i = 0; i < count; ++i) disks.push_back(extents->Extents[i].DiskNumber);
    return true;
}

// Whether disk `number` holds one of `paths`. `required`: a path whose disks cannot be learnt makes the
// answer unknown (false with `unknown` set); otherwise such a path lies on no disk.
bool HoldsAny(Machine& machine, DWORD number, const std::vector<std::wstring>& paths, bool byLetter, bool required,
              bool& unknown) {
    // The loop returns at the first path found on the disk, so a later path whose disks are
    // unknown no longer sets `unknown`.
    for (const std::wstring& path : paths) {
        std::wstring device = path;
        if (byLetter) {
            const wchar_t drive = DriveOf(path);
            // A required path with no drive letter makes the answer unknown. An optional one, such
            // as a network path, is passed over.
            if (drive == 0) {
                if (required) unknown = true;
                continue;
            }
            wchar_t text[16];
            // The drive letter is formatted into the device name that DisksOfVolume opens. Boot
            // volumes (byLetter false) are already device paths.
            _snwprintf(text, 15, RevealLiteralW(lit::PartVolumePattern), drive);
            text[15] = L'\0';
            device = text;
        }
        std::vector<DWORD> disks;
        if (!DisksOfVolume(machine, device, disks)) {
            if (required) unknown = true;
            continue;
        }
        if (std::find(disks.begin(), disks.end(), number) != disks.end()) return true;
    }
    return false;
}

// Gives the running module's full file path. HoldsAny reads only its drive letter.
std::wstring OwnFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

}  // namespace

ProtectedPlaces SystemProtectedPlaces(const std::vector<std::wstring>& programPaths) {
    ProtectedPlaces places;
    const std::wstring systemDrive = Environment(lit::PartSystemDriveVariable);
    // When the variable is empty, a default drive is used. systemPaths thus always has a first
    // entry, which the "?:" rewrite below reads.
    places.systemPaths.push_back(systemDrive.empty() ? std::wstring(RevealLiteralW(lit::PartDefaultSystemDrive)) : systemDrive);
    wchar_t windows[MAX_PATH] = {};
    const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    if (length > 0 && length < MAX_PATH) places.systemPaths.emplace_back(windows, length);
    // The registry names a partition without the global-root prefix. Adding the prefix gives the
    // device path that DisksOfVolume opens.
    for (const std::wstring& partition : RegistryStrings(lit::PartSetupKey, lit::PartSystemPartitionValue))
        places.bootVolumes.push_back(RevealLiteralW(lit::PartGlobalRootPrefix) + partition);
    for (const char* value : {lit::PartPagingFilesValue, lit::PartExistingPageFilesValue}) {
        for (std::wstring file : RegistryStrings(lit::PartMemoryKey, value)) {
            // With a system drive of "C:", "?:\pagefile.sys" becomes "C:\pagefile.sys". Only the
            // drive letter is used afterwards.
            if (file.rfind(L"?:", 0) == 0) file = places.systemPaths.front().substr(0, 2) + file.substr(2);
            places.pageFiles.push_back(file);
        }
    }
    places.programPaths = programPaths;
    return places;
}

DiskCheck CheckToolTargetDisk(Machine& machine, DWORD number, const ProtectedPlaces& places) {
    wchar_t path[64];
    _snwprintf(path, 63, RevealLiteralW(lit::PartPhysicalDrivePattern), static_cast<unsigned long>(number));
    path[63] = L'\0';
    std::unique_ptr<MachineDevice> disk = machine.OpenDevice(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!disk) return DiskCheck::CannotOpen;

    DiskDescriptor descriptor;
    // A disk whose descriptor cannot be read is refused as Unknown before any place is looked at.
    if (!ReadDiskDescriptor(*disk, descriptor)) return DiskCheck::Unknown;
    if (descriptor.busType != BusTypeUsb) return DiskCheck::NotUsb;

    // The system volume may span disks: none of them may be the target. A system volume that cannot be
    // asked refuses every disk; so does a boot partition Windows names but the machine cannot place.
    bool unknown = false;
    // Required places come first. A system disk that also holds a page file reports SystemDisk,
    // and an unplaceable system or boot volume refuses the disk before the optional places are
    // tried.
    if (HoldsAny(machine, number, places.systemPaths, true, true, unknown)) return DiskCheck::SystemDisk;
    if (unknown) return DiskCheck::Unknown;
    if (HoldsAny(machine, number, places.bootVolumes, false, true, unknown)) return DiskCheck::BootDisk;
    if (unknown) return DiskCheck::Unknown;
    // Page files and program paths are optional: one the machine cannot place is ignored and does
    // not refuse the disk.
    if (HoldsAny(machine, number, places.pageFiles, true, false, unknown)) return DiskCheck::PageFileDisk;
    if (HoldsAny(machine, number, places.programPaths, true, false, unknown)) return DiskCheck::ProgramDisk;
    return DiskCheck::Usable;
}

DiskCheck CheckToolTargetDisk(Machine& machine, DWORD number) {
    // The tools' own guard adds the running module's path to the system places.
    return CheckToolTargetDisk(machine, number, SystemProtectedPlaces({OwnFolder()}));
}

// currentToken is cleared first, so it stays empty on every path that ends before the disk is
// read.
DiskCheck CheckDiskIdentity(Machine& machine, DWORD number, const std::wstring& chosenToken, std::wstring& currentToken) {
    currentToken.clear();
    if (chosenToken.empty()) return DiskCheck::NoIdentity;
    wchar_t path[64];
    _snwprintf(path, 63, RevealLiteralW(lit::PartPhysicalDrivePattern), static_cast<unsigned long>(number));
    path[63] = L'\0';
    DiskIdentity identity;
    if (!ReadDiskIdentity(machine, path, identity)) return DiskCheck::NoIdentity;
    currentToken = identity.Token();
    // IsChosenDisk also accepts the chosen disk after these tools have erased it.
    return IsChosenDisk(currentToken, chosenToken) ? DiskCheck::Usable : DiskCheck::OtherDisk;
}

std::wstring DiskCheckMessage(DiskCheck check, DWORD number) {
    const int shown = static_cast<int>(number);
    switch (check) {
        case DiskCheck::Usable: return {};
        // The open error shown is the thread's last error as it stands when this message is built.
        case DiskCheck::CannotOpen: return FormatLiteralW(lit::PartErrorOpen, shown, GetLastError());
        case DiskCheck::NotUsb: return FormatLiteralW(lit::PartErrorNotUsb, shown);
        case DiskCheck::SystemDisk: return FormatLiteralW(lit::PartErrorSystemDisk, shown);
        case DiskCheck::BootDisk: return FormatLiteralW(lit::PartErrorBootDisk, shown);
        case DiskCheck::PageFileDisk: return FormatLiteralW(lit::PartErrorPageFileDisk, shown);
        case DiskCheck::ProgramDisk: return FormatLiteralW(lit::PartErrorProgramDisk, shown);
        case DiskCheck::NoIdentity: return FormatLiteralW(lit::PartErrorNoIdentity, shown);
        case DiskCheck::OtherDisk: return FormatLiteralW(lit::PartErrorOtherDisk, shown);
        // Unknown falls through to the unknown-disk message after the switch.
        case DiskCheck::Unknown: break;
    }
    return FormatLiteralW(lit::PartErrorUnknownDisk, shown);
}
