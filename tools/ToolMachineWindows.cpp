/*
 * Serves the disk tools on real Windows. A disk's volumes are found by enumerating all volumes and
 * matching the device number each one reports. Opening a disk locks and dismounts its volumes and
 * keeps those handles in `locked_`, so the locks last as long as the machine object. NTFS
 * formatting calls FormatEx, loaded at run time, and reads its outcome from a process-wide flag
 * that the progress callback sets.
 */
#include <windows.h>
#include <winioctl.h>

#include <atomic>
#include <vector>

#include "foundation/ProtectedLiteral.h"
#include "framework/Handles.h"
#include "machine/WindowsMachine.h"
#include "texts/usbprep_texts.h"
#include "tools/ToolMachine.h"

namespace {

// FormatEx of fmifs.dll: the callback's command 11 reports the end with a BOOLEAN success flag.
using FormatCallback = BOOLEAN(WINAPI*)(int command, DWORD, PVOID info);
using FormatExFunction = void(WINAPI*)(PCWSTR root, DWORD mediaType, PCWSTR fileSystem, PCWSTR label, BOOL quick,
                                       DWORD clusterSize, FormatCallback callback);
constexpr int kFormatDone = 11;
constexpr DWORD kFixedMedia = 0x0C;

// FormatEx's callback has no context: the outcome of the one format this process runs goes here.
std::atomic<bool>& FormatSucceeded() {
    // Format clears the flag right before each FormatEx call and reads it right after.
    static std::atomic<bool> succeeded{false};
    return succeeded;
}

BOOLEAN WINAPI OnFormatProgress(int command, DWORD, PVOID info) {
    // Only the done command with an info pointer sets the flag, and every command is answered
    // TRUE.
    if (command == kFormatDone && info) FormatSucceeded() = *static_cast<BOOLEAN*>(info) != FALSE;
    return TRUE;
}

// Calls `visit` with the volume name (\\?\Volume{...}\) of every volume on disk `disk`, with its
// partition number.
template <typename Visit>
void ForEachVolumeOfDisk(DWORD disk, Visit visit) {
    wchar_t name[MAX_PATH];
    HANDLE handle = FindFirstVolumeW(name, MAX_PATH);
    if (handle == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring volume(name);
        // Names without a trailing backslash are skipped, because the device is opened by the name
        // with that backslash removed.
        if (volume.empty() || volume.back() != L'\\') continue;
        // Access 0 is enough for asking the device number; no read or write rights are requested.
        UniqueHandle device(CreateFileW(volume.substr(0, volume.size() - 1).c_str(), 0,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        STORAGE_DEVICE_NUMBER number{};
        DWORD returned = 0;
        if (device && DeviceIoControl(device.Get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                                      sizeof number, &returned, nullptr) &&
            number.DeviceNumber == disk)
            visit(volume, number.PartitionNumber);
    } while (FindNextVolumeW(handle, name, MAX_PATH));
    FindVolumeClose(handle);
}

class SystemNtfsFormatter : public NtfsFormatter {
public:
    bool Format(DWORD disk, DWORD partition, const std::wstring& label, bool quick) override {
        UniqueModule library(LoadLibraryW(RevealLiteralW(lit::PartFormatLibrary)));
        if (!library) return false;
        auto formatEx = reinterpret_cast<FormatExFunction>(
            reinterpret_cast<void*>(GetProcAddress(library.Get(), RevealLiteralA(lit::PartFormatFunction))));
        if (!formatEx) return false;
        // The new partition's volume appears a moment after the table is written.
        for (int attempt = 0; attempt < 50; ++attempt) {
            std::wstring root;
            ForEachVolumeOfDisk(disk, [&](const std::wstring& volume, DWORD number) {
                // If several volumes report this partition number, the last one found is used.
                if (number == partition) root = volume;
            });
            if (!root.empty()) {
                FormatSucceeded() = false;
                formatEx(root.c_str(), kFixedMedia, RevealLiteralW(lit::PartNtfsName), label.c_str(), quick, 0,
                         OnFormatProgress);
                // If the callback never reports the done command, the result stays false.
                return FormatSucceeded();
            }
            Sleep(200);
        }
        return false;
    }
};

class WindowsToolMachine : public ToolMachine {
public:
    Machine& Seam() override { return machine_; }
    // Windows refuses raw writes into a mounted volume's sectors: the disk's volumes are locked and
    // dismounted first and stay locked while this tool runs.
    std::unique_ptr<RawDisk> OpenDisk(DWORD number) override {
        // A volume that does not open or lock is skipped, and the physical disk is opened anyway.
        ForEachVolumeOfDisk(number, [&](const std::wstring& volume, DWORD) {
            UniqueHandle device(CreateFileW(volume.substr(0, volume.size() - 1).c_str(), GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
            DWORD returned = 0;
            if (device && DeviceIoControl(device.Get(), FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
                // The dismount result is not checked; the volume is kept in `locked_` once it is
                // locked.
                DeviceIoControl(device.Get(), FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
                locked_.push_back(std::move(device));
            }
        });
        return OpenPhysicalDisk(number);
    }
    NtfsFormatter& Ntfs() override { return ntfs_; }
    bool DismountVolumes(DWORD number) override {
        bool all = true;
        ForEachVolumeOfDisk(number, [&](const std::wstring& volume, DWORD) {
            UniqueHandle device(CreateFileW(volume.substr(0, volume.size() - 1).c_str(), GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
            DWORD returned = 0;
            // Unlike OpenDisk, handles are not kept, so each lock ends with its visit. After a
            // first failure, later volumes are still opened but no longer locked. A disk with no
            // volumes gives true.
            all = all && device &&
                  DeviceIoControl(device.Get(), FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr) &&
                  DeviceIoControl(device.Get(), FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
        });
        return all;
    }

private:
    WindowsMachine machine_;
    SystemNtfsFormatter ntfs_;
    std::vector<UniqueHandle> locked_;
};

}  // namespace

// `error` is never set, so this build always returns a machine.
std::unique_ptr<ToolMachine> OpenToolMachine(std::wstring&) { return std::make_unique<WindowsToolMachine>(); }
