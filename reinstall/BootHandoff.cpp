#include "reinstall/BootHandoff.h"

#include <shlwapi.h>

#include <cstdarg>
#include <cstdlib>
#include <cwchar>

#include "app/TarvikApp.h"
#include "catalog/CatalogueReader.h"
#include "catalog/CatalogueRecords.h"
#include "foundation/FileUtils.h"
#include "foundation/Ini.h"
#include "foundation/ProcessUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/Settings.h"
#include "foundation/SystemFolders.h"
#include "foundation/TextUtils.h"
#include "framework/Handles.h"
#include "framework/TextConvert.h"
#include "inspect/DiskInventory.h"
#include "machine/Machine.h"
#include "reinstall/BootStoreCommands.h"
#include "texts/handoff_texts.h"
#include "texts/inspect_texts.h"

namespace {

constexpr DWORD kBusTypeUsb = 7;
constexpr DWORD kStyleGpt = 1;
constexpr int kMaxBackupsPerMinute = 100;

std::wstring Text(const char* literal) { return RevealLiteralW(literal); }


template <typename... Arguments>
void Log(const char* pattern, Arguments... arguments) {
    TheApp().programLog.Write(1, RevealLiteralW(pattern), arguments...);
}

std::wstring TrimmedFolder(std::wstring folder) {
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    while (!folder.empty() && folder.back() == L'/') folder.pop_back();
    std::size_t start = 0;
    while (start < folder.size() && folder[start] == L'\\') ++start;
    while (start < folder.size() && folder[start] == L'/') ++start;
    return folder.substr(start);
}

// "\dir\file" from the root of a drive; "\file" when the folder is empty.
std::wstring FromRoot(const std::wstring& folder, const std::wstring& file) {
    return folder.empty() ? L"\\" + file : L"\\" + folder + L"\\" + file;
}


// Month, day, hour and minute of now.
std::wstring TimestampText() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return FormatLiteralW(lit::HandoffTimestampPattern, now.wMonth, now.wDay, now.wHour, now.wMinute);
}




// The SDI file the ramdisk needs: from the tools folder, else from the running Windows' boot files
// (the tools package does not carry it). Empty when there is none.
std::wstring FindSdiFile(BootFirmware firmware) {
    const CTarvikApp& app = TheApp();
    const std::wstring candidates[] = {
        app.toolsDir.empty() ? std::wstring() : app.toolsDir + L'\\' + Text(lit::HandoffSdiName),
        app.windowsDir + Text(firmware == BootFirmware::Uefi ? lit::HandoffSdiWindowsEfi : lit::HandoffSdiWindowsPcat),
        app.windowsDir + Text(firmware == BootFirmware::Uefi ? lit::HandoffSdiWindowsPcat : lit::HandoffSdiWindowsEfi),
    };
    for (const std::wstring& candidate : candidates)
        if (!candidate.empty() && IsFile(candidate)) return candidate;
    return {};
}

// The SDI file in `folder` (copied there unless it is there already); false when it is missing.
bool PlaceSdiFile(const std::wstring& folder, BootFirmware firmware) {
    const std::wstring target = folder + L'\\' + Text(lit::HandoffSdiName);
    if (IsFile(target)) return true;
    const std::wstring source = FindSdiFile(firmware);
    if (!source.empty()) CopyFileChecked(source, target, true);
    if (IsFile(target)) return true;
    Log(lit::HandoffLogNoSdi, target.c_str());
    return false;
}

bool IsBootPartition(const total_partition_info& record) {
    if (record.partitionStyle == 0) return record.activeOrId == Text(lit::InspectActive);
    if (record.partitionStyle == kStyleGpt) return record.typeName == Text(lit::InspectGptNameEsp);
    return false;
}

// What one entry series needs: where the store is, what the entry boots, how it is placed.
struct EntryRequest {
    std::wstring letter;
    DWORD style = 0;
    RamdiskImage image;
    std::wstring title;
    EntryPlacement placement = EntryPlacement::NextStartOnly;
    bool keepCopyAfter = false;  // the store after the change is copied to a second name
};

// Runs one entry series on the boot partition's store: the store is saved first (the tool exports
// the system store, which Windows holds open; another store file is copied), every command must
// succeed, and a failure puts the saved store back. 1 when the entry was added, 0 otherwise.
int AddEntrySeries(const EntryRequest& request) {
    const BootFirmware firmware = request.style == kStyleGpt ? BootFirmware::Uefi : BootFirmware::Bios;
    const std::wstring storeFile =
        request.letter + Text(request.style == kStyleGpt ? lit::HandoffStoreGpt : lit::HandoffStoreMbr);
    if (!IsFile(storeFile)) {
        Log(lit::HandoffLogNoStore, storeFile.c_str());
        return 0;
    }

    const std::wstring backup = FreeBackupName(storeFile);
    const bool systemStore = StoreInUse(storeFile);
    bool saved = false;
    if (!backup.empty()) {
        saved = systemStore ? RunBootTool(BootStoreCommands::Export(backup)) == 0
                            : CopyFileW(storeFile.c_str(), backup.c_str(), TRUE) != FALSE;
    }
    if (!saved) {
        Log(lit::HandoffLogNotSaved, storeFile.c_str(), backup.c_str());
        return 0;
    }

    const BootStoreCommands store(systemStore ? std::wstring() : storeFile);
    const std::wstring entryId = NewBootIdentifier();
    const std::wstring optionsId = NewBootIdentifier();
    if (entryId.empty() || optionsId.empty()) return 0;
    const std::vector<std::wstring> series =
        store.RamdiskEntry(entryId, optionsId, request.title, FormatLiteralW(lit::HandoffOptionsTitle, request.title.c_str()),
                           request.image, firmware, request.placement);
    for (const std::wstring& command : series) {
        if (RunBootTool(command) == 0) continue;
        // A half-written store is never left behind: it goes back to what was saved.
        const bool restored = systemStore ? RunBootTool(BootStoreCommands::Import(backup)) == 0
                                          : CopyOver(backup, storeFile);
        Log(restored ? lit::HandoffLogRestored : lit::HandoffLogNotRestored, storeFile.c_str(), backup.c_str());
        return 0;
    }

    if (request.keepCopyAfter) {
        // The store as the installer entry left it, under a second name (an earlier one is kept).
        const std::wstring after = storeFile + Text(lit::HandoffStoreAfterSuffix);
        if (!PathExists(after)) {
            if (systemStore) RunBootTool(BootStoreCommands::Export(after));
            else CopyFileW(storeFile.c_str(), after.c_str(), TRUE);
        }
    }
    Log(lit::HandoffLogEntryAdded, request.title.c_str(), storeFile.c_str());
    return 1;
}


}  // namespace

int RunBootTool(const std::wstring& arguments) {
    CTarvikApp& app = TheApp();
    int code = kRunNotStarted;
    const std::wstring tool = NativeSystemPath(Text(lit::BcdTool));
    if (app.machine && !tool.empty())
        code = app.machine->RunTool(tool, arguments, ToolOutput::Ignore, app.showToolWindows).exitCode;
    Log(lit::HandoffLogToolRun, arguments.c_str(), code);
    return code;
}

std::wstring FreeBackupName(const std::wstring& store) {
    const std::wstring base = store + L'.' + TimestampText();
    if (!PathExists(base)) return base;
    for (int i = 2; i < kMaxBackupsPerMinute; ++i) {
        const std::wstring name = FormatLiteralW(lit::HandoffBackupCounterPattern, base.c_str(), i);
        if (!PathExists(name)) return name;
    }
    return {};
}

bool StoreInUse(const std::wstring& store) {
    UniqueHandle file(CreateFileW(store.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) return false;
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool CopyOver(const std::wstring& source, const std::wstring& target) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    const bool copied = CopyFileW(source.c_str(), target.c_str(), FALSE) != FALSE;
    if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(target.c_str(), attributes);
    return copied;
}

bool WriteSettingsPeChoice() {
    const CTarvikApp& app = TheApp();
    if (app.reinstallPeIndex < 0 || static_cast<std::size_t>(app.reinstallPeIndex) >= app.peEntries.size()) return false;
    const COnlinefileinfo& pe = app.peEntries[static_cast<std::size_t>(app.reinstallPeIndex)];
    const std::wstring path = SettingsFilePath(app.workDir, app.settingsFileName);
    if (!WriteSettingsPeChoice(path, pe.fileName, app.worldKey)) return false;
    // Read back as the installer environment reads it.
    return ReadSettingsPeChoice(path, app.worldKey) == pe.fileName;
}

void SetImageLocation(const std::wstring& path) {
    CTarvikApp& app = TheApp();
    wchar_t drive[_MAX_DRIVE] = {}, folder[_MAX_DIR] = {}, name[_MAX_FNAME] = {}, extension[_MAX_EXT] = {};
    std::wstring full = path;
    if (_wsplitpath_s(full.c_str(), drive, folder, name, extension) != 0) drive[0] = L'\0';
    if (drive[0] == L'\0') {
        // A relative path lies below the work folder.
        std::wstring relative = path;
        while (!relative.empty() && (relative.front() == L'\\' || relative.front() == L'/')) relative.erase(0, 1);
        full = WithoutTrailingSeparators(app.workDir) + Text(lit::HandoffSeparator) + relative;
        drive[0] = folder[0] = name[0] = extension[0] = L'\0';
        if (_wsplitpath_s(full.c_str(), drive, folder, name, extension) != 0) {
            app.imageDrive.clear();
            app.imageDir.clear();
            app.imageFile.clear();
            return;
        }
    }
    app.imageDrive = drive;
    app.imageDir = TrimmedFolder(folder);
    app.imageFile = std::wstring(name) + extension;
}

int PrepareBootMenus(std::wstring* madeCopy) {
    CTarvikApp& app = TheApp();
    CDiskInventory& inventory = *app.diskInventory;
    inventory.AttachHiddenPartitions();

    // The image on a second disk: a copy at the system drive's root gets entries of its own.
    bool secondary = false;
    if (app.workDirPlacement == 2) {
        const std::wstring source = app.imageDrive + FromRoot(app.imageDir, app.imageFile);
        const std::wstring copy = app.systemDrive + Text(lit::HandoffSeparator) + app.imageFile;
        const bool there = PathExists(copy);
        CopyFileChecked(source, copy, true);
        secondary = IsFile(copy);
        if (secondary && !there && madeCopy) *madeCopy = copy;
    }

    const std::vector<total_partition_info>& records = inventory.Records();
    const bool systemKnown = app.systemPartitionIndex >= 0 &&
                             static_cast<std::size_t>(app.systemPartitionIndex) < records.size();
    const DWORD systemDisk = systemKnown ? records[static_cast<std::size_t>(app.systemPartitionIndex)].deviceNumber : 0;
    const std::wstring noLetter = CDiskInventory::NoLetter();
    int added = 0;
    for (const total_partition_info& record : records) {
        if (record.busType == kBusTypeUsb || record.letter == noLetter) continue;
        if (!PathFileExistsW((record.letter + L'\\').c_str()) || !IsBootPartition(record)) continue;
        const bool onSystemDisk = systemKnown && record.deviceNumber == systemDisk;
        added += AddBootEntry(record.letter, record.partitionStyle);
        if (secondary && onSystemDisk) added += AddSecondaryBootEntry(record.letter, record.partitionStyle);
    }
    Log(lit::HandoffLogEntries, added);
    return added;
}

int AddBootEntry(const std::wstring& letter, DWORD style) {
    const CTarvikApp& app = TheApp();
    const BootFirmware firmware = style == kStyleGpt ? BootFirmware::Uefi : BootFirmware::Bios;
    const std::wstring folder = app.imageDir.empty() ? app.imageDrive : app.imageDrive + L'\\' + app.imageDir;
    if (!PlaceSdiFile(folder, firmware)) return 0;
    EntryRequest request;
    request.letter = letter;
    request.style = style;
    request.image = {app.imageDrive, FromRoot(app.imageDir, app.imageFile), FromRoot(app.imageDir, Text(lit::HandoffSdiName))};
    request.title = FormatLiteralW(lit::HandoffTitle, app.bootTitle.c_str());
    request.placement = EntryPlacement::NextStartOnly;
    request.keepCopyAfter = style == kStyleGpt || app.osFamilyFlag == 0;
    return AddEntrySeries(request);
}

int AddSecondaryBootEntry(const std::wstring& letter, DWORD style) {
    const CTarvikApp& app = TheApp();
    const BootFirmware firmware = style == kStyleGpt ? BootFirmware::Uefi : BootFirmware::Bios;
    if (!PlaceSdiFile(app.systemDrive, firmware)) return 0;
    EntryRequest request;
    request.letter = letter;
    request.style = style;
    request.image = {app.systemDrive, FromRoot(L"", app.imageFile), FromRoot(L"", Text(lit::HandoffSdiName))};
    request.title = FormatLiteralW(lit::HandoffSecondaryTitle, app.bootTitle.c_str(), app.systemDrive.c_str());
    // The copy on the system drive is tried first; the entry for the image on the second disk stays
    // in the sequence beside it.
    request.placement = EntryPlacement::NextStartFirst;
    return AddEntrySeries(request);
}

std::vector<HandoffValue> ReinstallHandoffValues(const COnlinefileinfo& chosenOs, const std::wstring& driverFolder) {
    std::vector<HandoffValue> values = {
        {lit::HandoffKeyJob, Text(lit::HandoffJobReinstall)},
        {lit::HandoffKeyTag, TheApp().handoffTag},
        {lit::HandoffKeyImage, chosenOs.fileName},
        {lit::HandoffKeyMode, Text(lit::HandoffModeAuto)},
        {lit::HandoffKeyIndex, FormatLiteralW(lit::HandoffIndexPattern, chosenOs.handOffValue)},
    };
    if (!driverFolder.empty()) values.push_back({lit::HandoffKeyDrivers, PathWithoutDrive(driverFolder)});
    return values;
}

std::vector<HandoffValue> GhostBackupHandoffValues(const std::wstring& imagePath) {
    return {
        {lit::HandoffKeyJob, Text(lit::HandoffJobGhostBackup)},
        {lit::HandoffKeyTag, TheApp().handoffTag},
        {lit::HandoffKeyImage, PathWithoutDrive(imagePath)},
        {lit::HandoffKeyMode, Text(lit::HandoffModeAuto)},
    };
}

std::vector<HandoffValue> GhostRestoreHandoffValues(const std::wstring& imagePath) {
    return {
        {lit::HandoffKeyJob, Text(lit::HandoffJobGhostRestore)},
        {lit::HandoffKeyTarget, Text(lit::HandoffTargetSystem)},
        {lit::HandoffKeyTag, TheApp().handoffTag},
        {lit::HandoffKeyImage, PathWithoutDrive(imagePath)},
        {lit::HandoffKeyMode, Text(lit::HandoffModeAuto)},
    };
}

std::wstring PathWithoutDrive(const std::wstring& path) { return path.size() > 2 ? path.substr(2) : std::wstring(); }

std::wstring CompanionFilePath(const std::wstring& imagePath) {
    if (imagePath.size() < 4) return {};
    return imagePath.substr(0, imagePath.size() - 4) + Text(lit::HandoffCompanionSuffix);
}

bool CreateBackupCompanionFile(const std::wstring& imagePath) {
    const std::wstring companion = CompanionFilePath(imagePath);
    return !companion.empty() && WriteWholeFile(companion, {}) && IsFile(companion);
}

std::wstring HandoffFilePath() {
    const CTarvikApp& app = TheApp();
    return WithoutTrailingSeparators(app.workDir) + Text(lit::HandoffFolder) + app.handoffFileName;
}

HandoffCheck CheckHandoffFile(const std::wstring& path, const std::vector<HandoffValue>& values, const std::wstring& key) {
    if (!IsFile(path)) return HandoffCheck::kMissing;
    CatalogueReader reader;
    switch (reader.Load(path)) {
        case CatalogueLoad::kLoaded: break;
        case CatalogueLoad::kMissing: return HandoffCheck::kMissing;
        default: return HandoffCheck::kUnreadable;
    }
    // Exactly what was written, in order: the section, then each key once.
    const std::vector<CatalogueReader::Item>& items = reader.Items();
    if (items.empty()) return HandoffCheck::kKeyMissing;
    if (!items[0].isSection || !SameTextIgnoringCase(items[0].name, Text(lit::HandoffSection))) return HandoffCheck::kStaleKey;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i + 1 >= items.size()) return HandoffCheck::kKeyMissing;
        const CatalogueReader::Item& item = items[i + 1];
        if (item.isSection || !SameTextIgnoringCase(item.name, Text(values[i].first))) return HandoffCheck::kStaleKey;
        if (DecryptText(item.value, key) != values[i].second) return HandoffCheck::kWrongValue;
    }
    if (items.size() > values.size() + 1) return HandoffCheck::kStaleKey;
    return HandoffCheck::kMatches;
}

bool WriteHandoffFile(const std::vector<HandoffValue>& values) {
    const CTarvikApp& app = TheApp();
    // The whole file is put together before anything is written.
    std::wstring text = L"[" + Text(lit::HandoffSection) + L"]\r\n";
    for (const auto& [key, plain] : values) {
        const std::wstring stored = EncryptText(plain, app.personalKey);
        if (stored.empty() && !plain.empty()) return false;
        text += Text(key) + L"=" + stored + L"\r\n";
    }
    const std::wstring path = HandoffFilePath();
    CreateDirectoryW(ParentFolder(path).c_str(), nullptr);
    const std::wstring temporary = path + Text(lit::HandoffTemporarySuffix);
    if (!WriteWholeFile(temporary, WideToAnsi(text))) {
        DeleteFileW(temporary.c_str());
        Log(lit::HandoffLogNotWritten, path.c_str(), GetLastError());
        return false;
    }
    // One step from the old file to the new one: the old file's keys never mix with the new ones.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Log(lit::HandoffLogNotWritten, path.c_str(), GetLastError());
        DeleteFileW(temporary.c_str());
        return false;
    }
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN);
    const HandoffCheck check = CheckHandoffFile(path, values, app.personalKey);
    if (check != HandoffCheck::kMatches) Log(lit::HandoffLogReadBack, path.c_str(), static_cast<int>(check));
    return check == HandoffCheck::kMatches;
}

const char* ReinstallMarkerName() { return lit::HandoffMarkerReinstall; }
const char* GhostMarkerName() { return lit::HandoffMarkerGhost; }

std::wstring MarkerFilePath(const char* nameLiteral) {
    return TheApp().systemDrive + Text(lit::HandoffSeparator) + Text(nameLiteral);
}

bool CreateMarkerFile(const char* nameLiteral) {
    const std::wstring path = MarkerFilePath(nameLiteral);
    return WriteWholeFile(path, {}) && IsFile(path);
}
