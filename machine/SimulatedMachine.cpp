#include "machine/SimulatedMachine.h"

#include <shlobj.h>

#include <algorithm>
#include <optional>
#include <cstdarg>
#include <cwchar>
#include <set>
#include <vector>

#include "foundation/ProtectedLiteral.h"
#include "framework/TextConvert.h"
#include "machine/BootToolRecorder.h"
#include "machine/PartitionTables.h"
#include "machine/SandboxDiskHelper.h"
#include "machine/ExportToolRecorder.h"
#include "machine/StorageAnswers.h"
#include "machine/WineDrives.h"
#include "texts/foundation_texts.h"
#include "texts/machine_texts.h"
#include "texts/recorders_texts.h"
#include "texts/usbprep_texts.h"

namespace {

constexpr std::uint64_t kMiB = 1u << 20;

std::wstring Environment(const wchar_t* name) {
    const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) return {};
    std::wstring value(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), needed);
    value.resize(length < needed ? length : 0);
    return value;
}

// The drive letter of "E:" or "E:\" (upper case); 0 for anything else.
wchar_t DriveLetter(const std::wstring& drive) {
    if (drive.size() < 2 || drive.size() > 3 || drive[1] != L':' || (drive.size() == 3 && drive[2] != L'\\')) return 0;
    const wchar_t letter = static_cast<wchar_t>(towupper(drive[0]));
    return letter >= L'A' && letter <= L'Z' ? letter : 0;
}

// Reads the decimal number at `position`; false when there is none.
bool ReadNumber(const std::wstring& text, std::size_t& position, DWORD& number) {
    const std::size_t start = position;
    std::uint64_t value = 0;
    while (position < text.size() && iswdigit(text[position]) && position - start < 10) {
        value = value * 10 + static_cast<unsigned>(text[position] - L'0');
        ++position;
    }
    if (position == start || value > 0xFFFFFFFFu) return false;
    number = static_cast<DWORD>(value);
    return true;
}

bool StartsWithNoCase(const std::wstring& text, std::size_t position, const wchar_t* prefix) {
    const std::size_t length = wcslen(prefix);
    return text.size() - position >= length && _wcsnicmp(text.c_str() + position, prefix, length) == 0;
}

class SimulatedInterfaces : public DiskInterfaceList {
public:
    explicit SimulatedInterfaces(std::size_t count) : count_(count) {}
    bool DevicePath(DWORD index, std::wstring& path) override {
        if (index >= count_) {
            SetLastError(ERROR_NO_MORE_ITEMS);
            return false;
        }
        path = SimulatedMachine::InterfacePath(index);
        return true;
    }

private:
    std::size_t count_;
};

// An open device answers as the disk was when it was opened (an image disk's table may change later).
class SimulatedDiskDevice : public MachineDevice {
public:
    explicit SimulatedDiskDevice(const SimulatedDisk& disk) : disk_(disk) {}
    bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
        return DeliverAnswer(AnswerDiskControl(disk_, code, in, inSize), out, outSize, returned);
    }

private:
    const SimulatedDisk disk_;
};

class SimulatedVolumeDevice : public MachineDevice {
public:
    SimulatedVolumeDevice(const SimulatedVolume& volume, const SimulatedDisk* disk)
        : volume_(volume), disk_(disk ? std::optional<SimulatedDisk>(*disk) : std::nullopt) {}
    bool Control(DWORD code, const void*, DWORD, void* out, DWORD outSize, DWORD* returned) override {
        return DeliverAnswer(AnswerVolumeControl(volume_, disk_ ? &*disk_ : nullptr, code), out, outSize, returned);
    }

private:
    const SimulatedVolume volume_;
    const std::optional<SimulatedDisk> disk_;
};

bool IsMounted(const SimulatedVolume* volume) {
    return volume && (volume->driveType == DRIVE_FIXED || volume->driveType == DRIVE_REMOVABLE ||
                      volume->driveType == DRIVE_RAMDISK) &&
           volume->fileSystem != L"RAW";
}

// The host folder of a volume, created when missing.
bool PrepareRoot(const std::wstring& root) {
    const int result = SHCreateDirectoryExW(nullptr, root.c_str(), nullptr);
    return result == ERROR_SUCCESS || result == ERROR_ALREADY_EXISTS || result == ERROR_FILE_EXISTS;
}

}  // namespace

SimulatedMachine::SimulatedMachine(std::wstring recordPath) : recorder_(std::move(recordPath)) {}

SimulatedMachine::SimulatedMachine(MachineDescription description, std::wstring recordPath)
    : description_(std::move(description)), recorder_(std::move(recordPath)) {
    for (const SimulatedDisk& disk : description_.disks) {
        for (std::size_t i = 0; i < disk.mounts.size(); ++i) {
            MountVolume mount;
            mount.volume.letter = disk.mounts[i].letter;
            mount.volume.root = disk.mounts[i].root;
            mount.volume.onDisk = true;
            mount.volume.disk = disk.number;
            mount.volume.partition = static_cast<DWORD>(i + 1);
            mount.volume.driveType = disk.removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
            mount.volume.protectionAvailable = false;
            mounts_.push_back(mount);
        }
    }
}

void SimulatedMachine::RefreshImageDisksLocked() {
    for (SimulatedDisk& disk : description_.disks) {
        if (!disk.imagePath.empty()) RereadDiskImage(disk);
    }
    for (MountVolume& mount : mounts_) {
        SimulatedVolume& volume = mount.volume;
        const SimulatedDisk* disk = description_.FindDisk(volume.disk);
        const SimulatedPartition* partition = description_.FindPartition(volume.disk, volume.partition);
        const std::wstring fileSystem =
            disk && partition ? ImageFileSystemAt(disk->imagePath, static_cast<std::uint64_t>(partition->startOffset)) : L"";
        const bool present = !fileSystem.empty();
        if (present) {
            volume.fileSystem = fileSystem;
            volume.totalBytes = static_cast<std::uint64_t>(partition->length);
            volume.freeBytes = volume.totalBytes;
        }
        if (present == mount.present) continue;
        mount.present = present;
        if (!mapsDrives_) continue;
        if (present && PrepareRoot(volume.root)) MapWineDrive(volume.letter[0], volume.root);
        if (!present) UnmapWineDrive(volume.letter[0]);
    }
}

std::unique_ptr<SimulatedMachine> SimulatedMachine::Load(const std::wstring& descriptionPath,
                                                         const std::wstring& rootBase, const std::wstring& recordPath,
                                                         std::wstring& error) {
    MachineDescription description;
    if (!LoadMachineDescription(descriptionPath, rootBase, description, error)) return nullptr;
    auto machine = std::make_unique<SimulatedMachine>(std::move(description), recordPath);
    if (!machine->MapRoots(error) || !machine->PrepareSystemStore(error)) return nullptr;
    return machine;
}

std::unique_ptr<SimulatedMachine> SimulatedMachine::FromEnvironment(const std::wstring& recordPath,
                                                                    std::wstring& error) {
    const std::wstring path = Environment(RevealLiteralW(lit::MachineVariable));
    if (path.empty()) {
        error = RevealLiteralW(lit::MachineMissingText);
        return nullptr;
    }
    std::wstring problem;
    auto machine = Load(path, Environment(RevealLiteralW(lit::MachineRootsVariable)), recordPath, problem);
    if (!machine) error = FormatLiteralW(lit::MachineLoadFailedText, path.c_str(), problem.c_str());
    return machine;
}

bool SimulatedMachine::MapRoots(std::wstring& error) {
    mapsDrives_ = true;
    {
        std::lock_guard guard(lock_);
        RefreshImageDisksLocked();
    }
    for (std::size_t i = 0; i < description_.volumes.size(); ++i) {
        const SimulatedVolume& volume = description_.volumes[i];
        if (volume.letter.empty() || volume.root.empty()) continue;
        if (!PrepareRoot(volume.root) || !MapWineDrive(volume.letter[0], volume.root)) {
            const std::wstring where = L"volumes[" + std::to_wstring(i) + L"].root";
            error = FormatLiteralW(lit::MachineErrorMapDrive, where.c_str(), volume.letter.c_str(), volume.root.c_str());
            return false;
        }
    }
    return true;
}

std::wstring SimulatedMachine::InterfacePath(std::size_t index) {
    return FormatLiteralW(lit::MachineInterfacePath, static_cast<unsigned>(index));
}

bool SimulatedMachine::RestartComputer() { return recorder_.Record(RevealLiteralW(lit::UtilRestartRecord)); }

EXECUTION_STATE SimulatedMachine::SetExecutionState(EXECUTION_STATE state) {
    std::lock_guard guard(lock_);
    recorder_.Record(FormatLiteralW(lit::MachineRecordExecutionState, static_cast<unsigned long>(state)));
    const EXECUTION_STATE previous = executionState_;
    if (state & ES_CONTINUOUS) executionState_ = state;
    return previous;
}

void SimulatedMachine::ShowTaskbarProgress(HWND, TaskbarState state, ULONGLONG, ULONGLONG) {
    std::lock_guard guard(lock_);
    if (state == taskbarState_) return;
    taskbarState_ = state;
    const char* name = lit::MachineTaskbarNone;
    switch (state) {
        case TaskbarState::None: name = lit::MachineTaskbarNone; break;
        case TaskbarState::Indeterminate: name = lit::MachineTaskbarIndeterminate; break;
        case TaskbarState::Normal: name = lit::MachineTaskbarNormal; break;
        case TaskbarState::Paused: name = lit::MachineTaskbarPaused; break;
        case TaskbarState::Error: name = lit::MachineTaskbarError; break;
    }
    recorder_.Record(FormatLiteralW(lit::MachineRecordTaskbar, RevealLiteralW(name)));
}

void SimulatedMachine::FlashUntilFront(HWND) {
    std::lock_guard guard(lock_);
    recorder_.Record(RevealLiteralW(lit::MachineRecordFlash));
}

std::unique_ptr<DiskInterfaceList> SimulatedMachine::OpenDiskInterfaces() {
    std::lock_guard guard(lock_);
    RefreshImageDisksLocked();
    return std::make_unique<SimulatedInterfaces>(description_.disks.size());
}

std::unique_ptr<MachineDevice> SimulatedMachine::OpenDevice(const std::wstring& path, DWORD, DWORD) {
    std::lock_guard guard(lock_);
    RefreshImageDisksLocked();
    for (std::size_t i = 0; i < description_.disks.size(); ++i) {
        if (_wcsicmp(path.c_str(), InterfacePath(i).c_str()) == 0)
            return std::make_unique<SimulatedDiskDevice>(description_.disks[i]);
    }
    const wchar_t* physicalPrefix = RevealLiteralW(lit::MachinePhysicalDrivePrefix);
    if (StartsWithNoCase(path, 0, physicalPrefix)) {
        std::size_t position = wcslen(physicalPrefix);
        DWORD number = 0;
        if (ReadNumber(path, position, number) && position == path.size()) {
            if (const SimulatedDisk* disk = description_.FindDisk(number))
                return std::make_unique<SimulatedDiskDevice>(*disk);
        }
    }
    const wchar_t* volumePrefix = RevealLiteralW(lit::MachineVolumePrefix);
    if (StartsWithNoCase(path, 0, volumePrefix) && path.size() == wcslen(volumePrefix) + 2) {
        if (const SimulatedVolume* volume = VolumeOfLocked(path.substr(wcslen(volumePrefix)))) {
            const SimulatedDisk* disk = volume->onDisk ? description_.FindDisk(volume->disk) : nullptr;
            return std::make_unique<SimulatedVolumeDevice>(*volume, disk);
        }
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

DWORD SimulatedMachine::LogicalDriveStrings(DWORD length, wchar_t* buffer) {
    std::set<wchar_t> letters;
    {
        std::lock_guard guard(lock_);
        RefreshImageDisksLocked();
        for (const SimulatedVolume& volume : description_.volumes)
            if (!volume.letter.empty()) letters.insert(volume.letter[0]);
        for (const MountVolume& mount : mounts_)
            if (mount.present) letters.insert(mount.volume.letter[0]);
        for (const auto& [letter, definition] : defined_) letters.insert(letter);
    }
    std::wstring roots;
    for (const wchar_t letter : letters) roots += std::wstring{letter, L':', L'\\', L'\0'};
    const DWORD needed = static_cast<DWORD>(roots.size() + 1);
    if (length < needed || !buffer) return needed;
    std::copy(roots.begin(), roots.end(), buffer);
    buffer[roots.size()] = L'\0';
    return needed - 1;
}

const SimulatedVolume* SimulatedMachine::VolumeOfLocked(const std::wstring& drive) const {
    const wchar_t letter = DriveLetter(drive);
    if (letter == 0) return nullptr;
    for (const SimulatedVolume& volume : description_.volumes)
        if (!volume.letter.empty() && volume.letter[0] == letter) return &volume;
    for (const MountVolume& mount : mounts_)
        if (mount.present && mount.volume.letter[0] == letter) return &mount.volume;
    const auto defined = defined_.find(letter);
    return defined == defined_.end() ? nullptr : defined->second.volume;
}

const SimulatedVolume* SimulatedMachine::VolumeOfTarget(const std::wstring& target) const {
    const wchar_t* diskPrefix = RevealLiteralW(lit::MachineTargetDiskPrefix);
    const wchar_t* partitionInfix = RevealLiteralW(lit::MachineTargetPartitionInfix);
    std::size_t position = 0;
    DWORD disk = 0, partition = 0;
    if (!StartsWithNoCase(target, position, diskPrefix)) return nullptr;
    position += wcslen(diskPrefix);
    if (!ReadNumber(target, position, disk) || !StartsWithNoCase(target, position, partitionInfix)) return nullptr;
    position += wcslen(partitionInfix);
    if (!ReadNumber(target, position, partition) || position != target.size()) return nullptr;
    if (!description_.FindPartition(disk, partition)) return nullptr;
    // A letterless volume of the description first, then any volume of that partition.
    const SimulatedVolume* any = nullptr;
    for (const SimulatedVolume& volume : description_.volumes) {
        if (!volume.onDisk || volume.disk != disk || volume.partition != partition) continue;
        if (volume.letter.empty()) return &volume;
        any = &volume;
    }
    if (any) return any;
    for (const SimulatedVolume& volume : unformatted_)
        if (volume.disk == disk && volume.partition == partition) return &volume;
    SimulatedVolume volume;
    volume.onDisk = true;
    volume.disk = disk;
    volume.partition = partition;
    volume.fileSystem = L"RAW";
    volume.protectionAvailable = false;
    unformatted_.push_back(volume);
    return &unformatted_.back();
}

UINT SimulatedMachine::DriveType(const std::wstring& root) {
    std::lock_guard guard(lock_);
    const SimulatedVolume* volume = VolumeOfLocked(root);
    return volume ? volume->driveType : DRIVE_NO_ROOT_DIR;
}

bool SimulatedMachine::VolumeInformation(const std::wstring& root, wchar_t* label, DWORD labelSize,
                                         wchar_t* fileSystem, DWORD fileSystemSize) {
    std::lock_guard guard(lock_);
    const SimulatedVolume* volume = VolumeOfLocked(root);
    if (!volume) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (!IsMounted(volume)) {
        SetLastError(ERROR_UNRECOGNIZED_VOLUME);
        return false;
    }
    if ((label && volume->label.size() >= labelSize) || (fileSystem && volume->fileSystem.size() >= fileSystemSize)) {
        SetLastError(ERROR_BAD_LENGTH);
        return false;
    }
    if (label) wcscpy(label, volume->label.c_str());
    if (fileSystem) wcscpy(fileSystem, volume->fileSystem.c_str());
    return true;
}

bool SimulatedMachine::SetVolumeLabel(const std::wstring& root, const std::wstring& label) {
    std::wstring image, fileSystem;
    std::int64_t offset = 0, length = 0;
    {
        std::lock_guard guard(lock_);
        const SimulatedVolume* volume = VolumeOfLocked(root);
        if (!IsMounted(volume)) {
            SetLastError(volume ? ERROR_UNRECOGNIZED_VOLUME : ERROR_PATH_NOT_FOUND);
            return false;
        }
        recorder_.Record(FormatLiteralW(lit::MachineRecordVolumeLabel, volume->letter.c_str(), label.c_str()));
        // The lookup hands out its volumes read-only; this is the one place that changes one.
        const_cast<SimulatedVolume*>(volume)->label = label;
        const SimulatedDisk* disk = volume->onDisk ? description_.FindDisk(volume->disk) : nullptr;
        const SimulatedPartition* partition = disk ? description_.FindPartition(volume->disk, volume->partition) : nullptr;
        if (disk && partition && !disk->imagePath.empty()) {
            image = disk->imagePath;
            offset = partition->startOffset;
            length = partition->length;
            fileSystem = volume->fileSystem;
        }
    }
    // A volume of an image disk gets the label in the image itself (the host helper writes it).
    const SandboxDiskHelper helper;
    if (image.empty() || !helper.Present()) return true;
    return helper.Run({RevealLiteralW(lit::PartSandboxHelperLabel), HostPath(image), std::to_wstring(offset),
                       std::to_wstring(length), fileSystem, label},
                      image) == 0;
}

bool SimulatedMachine::FreeSpace(const std::wstring& root, ULARGE_INTEGER* availableToCaller) {
    std::lock_guard guard(lock_);
    const SimulatedVolume* volume = VolumeOfLocked(root);
    if (!IsMounted(volume)) {
        SetLastError(volume ? ERROR_UNRECOGNIZED_VOLUME : ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (availableToCaller) availableToCaller->QuadPart = volume->freeBytes;
    return true;
}

bool SimulatedMachine::DefineDosDevice(DWORD flags, const std::wstring& deviceName, const std::wstring& targetPath) {
    const wchar_t letter = deviceName.size() == 2 ? DriveLetter(deviceName) : 0;
    if (letter == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::lock_guard guard(lock_);
    if (flags & DDD_REMOVE_DEFINITION) {
        const auto defined = defined_.find(letter);
        if (defined == defined_.end() ||
            ((flags & DDD_EXACT_MATCH_ON_REMOVE) && _wcsicmp(defined->second.target.c_str(), targetPath.c_str()) != 0)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        if (defined->second.mapped) UnmapWineDrive(letter);
        recorder_.Record(FormatLiteralW(lit::MachineRecordRemoveLetter, deviceName.c_str(), defined->second.target.c_str()));
        defined_.erase(defined);
        return true;
    }
    // Only raw targets (device object paths) are simulated; a letter in use keeps its volume.
    if (!(flags & DDD_RAW_TARGET_PATH)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (VolumeOfLocked(deviceName) || defined_.count(letter)) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    DefinedLetter definition;
    definition.target = targetPath;
    definition.volume = VolumeOfTarget(targetPath);
    if (definition.volume && !definition.volume->root.empty() && PrepareRoot(definition.volume->root))
        definition.mapped = MapWineDrive(letter, definition.volume->root);
    defined_[letter] = definition;
    recorder_.Record(FormatLiteralW(lit::MachineRecordDefineLetter, deviceName.c_str(), targetPath.c_str()));
    return true;
}

bool SimulatedMachine::ReadVolumeProtection(const std::wstring& drive, ULONG* status) {
    std::lock_guard guard(lock_);
    const SimulatedVolume* volume = VolumeOfLocked(drive);
    if (!volume || !volume->protectionAvailable) return false;
    // What the encryption tool changed counts from then on.
    const auto changed = encryption_.find(volume);
    *status = changed != encryption_.end() ? changed->second.protection : volume->protectionStatus;
    return true;
}

int SimulatedMachine::InstalledMemoryKilobytes(ULONGLONG* kilobytes) {
    if (!description_.memoryFunction) return -1;
    *kilobytes = description_.memoryMiB * 1024;
    return 1;
}

bool SimulatedMachine::MemoryStatus(MEMORYSTATUSEX* status) {
    if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The process's own address-space figures are real; the physical memory is the description's.
    if (!GlobalMemoryStatusEx(status)) return false;
    status->ullTotalPhys = description_.visibleMemoryMiB * kMiB;
    status->ullAvailPhys = status->ullTotalPhys / 2;
    status->dwMemoryLoad = 50;
    return true;
}

// --- Outside tools ---

namespace {

std::wstring FileNameOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool ContainsNoCase(const std::wstring& text, const std::wstring& part) {
    if (part.empty()) return true;
    auto lower = [](std::wstring value) {
        for (wchar_t& c : value) c = static_cast<wchar_t>(towlower(c));
        return value;
    };
    return lower(text).find(lower(part)) != std::wstring::npos;
}

std::wstring FullPath(const std::wstring& path) {
    wchar_t full[MAX_PATH * 2] = {};
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 2, full, nullptr);
    return length > 0 && length < MAX_PATH * 2 ? std::wstring(full, length) : path;
}

bool ReadWhole(HANDLE file, std::string& text) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart > (16 << 20)) return false;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
    text.assign(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    return text.empty() || (ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr) &&
                            read == text.size());
}

bool WriteWhole(HANDLE file, const std::string& text) {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
    DWORD written = 0;
    if (!text.empty() && (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
                          written != text.size()))
        return false;
    return SetEndOfFile(file) != FALSE;
}

}  // namespace

// The store files as the machine's boot tool sees them; the machine's lock is held.
class SimulatedStoreFiles : public BootStoreFiles {
public:
    explicit SimulatedStoreFiles(SimulatedMachine& machine) : machine_(machine) {}

    bool IsSystemStore(const std::wstring& path) override { return machine_.IsSystemStoreLocked(path); }
    bool ReadSystemStore(std::string& text) override {
        return machine_.systemStore_ && ReadWhole(machine_.systemStore_.Get(), text);
    }
    bool WriteSystemStore(const std::string& text) override {
        return machine_.systemStore_ && WriteWhole(machine_.systemStore_.Get(), text);
    }
    bool ReadFileText(const std::wstring& path, std::string& text) override {
        if (IsSystemStore(path)) return ReadSystemStore(text);
        UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        return file && ReadWhole(file.Get(), text);
    }
    bool WriteFileText(const std::wstring& path, const std::string& text) override {
        if (IsSystemStore(path)) return WriteSystemStore(text);
        UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
        return file && WriteWhole(file.Get(), text);
    }
    bool FileExists(const std::wstring& path) override {
        return IsSystemStore(path) ? static_cast<bool>(machine_.systemStore_)
                                   : GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    bool DriveExists(const std::wstring& drive) override { return IsMounted(machine_.VolumeOfLocked(drive)); }

private:
    SimulatedMachine& machine_;
};

class SimulatedEncryptionVolumes : public EncryptionVolumes {
public:
    explicit SimulatedEncryptionVolumes(SimulatedMachine& machine) : machine_(machine) {}
    VolumeEncryption* Find(const std::wstring& drive) override { return machine_.EncryptionLocked(drive); }

private:
    SimulatedMachine& machine_;
};

bool SimulatedMachine::SystemStoreText(std::string& text) const {
    std::lock_guard<std::mutex> hold(lock_);
    return systemStore_ && ReadWhole(systemStore_.Get(), text);
}

bool SimulatedMachine::PrepareSystemStore(std::wstring& error) {
    for (std::size_t i = 0; i < description_.volumes.size(); ++i) {
        const SimulatedVolume& volume = description_.volumes[i];
        if (!volume.systemStore) continue;
        const SimulatedDisk* disk = volume.onDisk ? description_.FindDisk(volume.disk) : nullptr;
        const bool uefi = disk && disk->style == DiskStyle::Gpt;
        const std::wstring folder = volume.root.empty() ? volume.letter : volume.root;
        systemStorePath_ = FullPath(folder + RevealLiteralW(uefi ? lit::RecStoreGpt : lit::RecStoreMbr));
        const std::wstring parent = systemStorePath_.substr(0, systemStorePath_.find_last_of(L'\\'));
        if (GetFileAttributesW(systemStorePath_.c_str()) == INVALID_FILE_ATTRIBUTES) {
            UniqueHandle created;
            if (PrepareRoot(parent))
                created.Reset(CreateFileW(systemStorePath_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!created || !WriteWhole(created.Get(), DefaultBootStoreText(uefi))) created.Reset();
        }
        // No sharing: a copy of the store fails as it does on Windows, the tool's /export does not.
        systemStore_.Reset(CreateFileW(systemStorePath_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // Another program on the same machine (a second instance) holds it: this one goes without,
        // and its boot tool cannot open the system store.
        if (!systemStore_ && GetLastError() == ERROR_SHARING_VIOLATION) continue;
        if (!systemStore_) {
            const std::wstring where = L"volumes[" + std::to_wstring(i) + L"].systemStore";
            error = FormatLiteralW(lit::MachineErrorMapDrive, where.c_str(), volume.letter.c_str(), systemStorePath_.c_str());
            return false;
        }
    }
    return true;
}

std::wstring SimulatedMachine::HostPathLocked(const std::wstring& path) const {
    if (path.size() < 2 || path[1] != L':') return path;
    const SimulatedVolume* volume = VolumeOfLocked(path.substr(0, 2));
    if (!volume || volume->root.empty()) return path;
    return volume->root + path.substr(2);
}

bool SimulatedMachine::IsSystemStoreLocked(const std::wstring& path) const {
    if (systemStorePath_.empty() || path.empty()) return false;
    const std::wstring host = FullPath(HostPathLocked(path));
    return _wcsicmp(host.c_str(), systemStorePath_.c_str()) == 0;
}

VolumeEncryption* SimulatedMachine::EncryptionLocked(const std::wstring& drive) {
    const SimulatedVolume* volume = VolumeOfLocked(drive);
    if (!volume || !volume->protectionAvailable) return nullptr;
    auto found = encryption_.find(volume);
    if (found == encryption_.end()) {
        VolumeEncryption state;
        state.protection = volume->protectionStatus;
        switch (volume->protectionStatus) {
            case 1: case 5: case 6: case 8: state.percentEncrypted = 100; break;
            case 3: case 4: state.percentEncrypted = 50; break;
            default: state.percentEncrypted = 0; break;
        }
        state.decryptionStep = volume->decryptionStep;
        state.label = volume->label;
        state.sizeGiB = static_cast<double>(volume->totalBytes) / (1024.0 * 1024.0 * 1024.0);
        found = encryption_.emplace(volume, state).first;
    }
    return &found->second;
}

bool SimulatedMachine::InjectedFailureLocked(const std::wstring& program, const std::wstring& arguments,
                                             ToolRun& run) {
    failuresGiven_.resize(description_.toolFailures.size(), 0);
    for (std::size_t i = 0; i < description_.toolFailures.size(); ++i) {
        const ToolFailure& failure = description_.toolFailures[i];
        if (_wcsicmp(FileNameOf(program).c_str(), FileNameOf(failure.program).c_str()) != 0) continue;
        if (!ContainsNoCase(arguments, failure.arguments)) continue;
        if (failure.times >= 0 && failuresGiven_[i] >= failure.times) continue;
        ++failuresGiven_[i];
        run.exitCode = failure.exitCode;
        run.output = failure.output.empty() ? std::wstring(RevealLiteralW(lit::RecSaysInjected)) : failure.output;
        return true;
    }
    return false;
}

ToolRun SimulatedMachine::RunTool(const std::wstring& program, const std::wstring& arguments, ToolOutput output,
                                  bool) {
    std::lock_guard guard(lock_);
    ToolRun run;
    const std::wstring name = FileNameOf(program);
    if (!InjectedFailureLocked(program, arguments, run)) {
        if (_wcsicmp(name.c_str(), RevealLiteralW(lit::RecBootToolName)) == 0) {
            SimulatedStoreFiles files(*this);
            run = AnswerBootTool(arguments, files);
        } else if (_wcsicmp(name.c_str(), RevealLiteralW(lit::RecEncryptionToolName)) == 0) {
            SimulatedEncryptionVolumes volumes(*this);
            run = AnswerEncryptionTool(arguments, volumes);
        } else if (IsExportTool(name)) {
            run = AnswerExportTool(name, arguments, description_);
        } else {
            run.exitCode = -1;  // as a program that cannot be started
            run.output = FormatLiteralW(lit::RecSaysNotFound, name.c_str());
        }
    }
    recorder_.Record(FormatLiteralW(lit::RecRunLine, program.c_str(), arguments.c_str(), run.exitCode));
    if (output == ToolOutput::Ignore) run.output.clear();
    return run;
}

namespace {

// A folder path compared without regard to case, separators at its end or the long-path prefix.
std::wstring FolderKey(const std::wstring& path) {
    std::wstring key = WithoutTrailingSeparators(path);
    if (key.rfind(L"\\\\?\\", 0) == 0) key.erase(0, 4);
    std::replace(key.begin(), key.end(), L'/', L'\\');
    if (!key.empty()) CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
    return key;
}

}  // namespace

bool SimulatedMachine::RunningWindowsVersion(WindowsVersion& version) {
    version = {description_.windowsMajor, description_.windowsMinor, description_.windowsBuild};
    return true;
}

std::vector<NetworkAdapter> SimulatedMachine::NetworkAdapters() {
    std::vector<NetworkAdapter> adapters;
    for (const SimulatedAdapter& adapter : description_.networkAdapters)
        adapters.push_back({adapter.name, adapter.inf, adapter.provider, adapter.version});
    return adapters;
}

std::size_t SimulatedMachine::SavedWifiProfileCount() { return description_.wifiProfiles.size(); }

bool SimulatedMachine::FolderLink(const std::wstring& folder, std::wstring& target) {
    const std::wstring key = FolderKey(folder);
    for (const SimulatedFolderLink& link : description_.folderLinks) {
        if (FolderKey(link.folder) != key) continue;
        target = link.target;
        return true;
    }
    return Machine::FolderLink(folder, target);
}

DWORD SimulatedMachine::FolderListing(const std::wstring& folder) {
    const std::wstring key = FolderKey(folder);
    for (const std::wstring& unreadable : description_.unreadableFolders)
        if (FolderKey(unreadable) == key) return ERROR_ACCESS_DENIED;
    return Machine::FolderListing(folder);
}
