#pragma once
// The boot hand-off: what makes the next start run the installer environment (a Windows PE image in
// the work folder) and what tells that environment what to do. The reboot page and the Ghost page run
// the steps in this order: WriteSettingsPeChoice, SetImageLocation, PrepareBootMenus, CreateMarkerFile,
// WriteHandoffFile.
//
// The boot entries are made with the system's boot-configuration tool, run through the machine seam.
// A Windows that starts through boot.ini (the older family) has no such store: the check page refuses
// the reinstall and the Ghost jobs there, and nothing here changes boot.ini.
// Each boot store is saved before the first change and put back when a command of the series fails,
// so a failed series leaves the store as it was. The entry is used for the next start only: a PC whose
// installer environment does not come up starts the installed Windows again on the start after.
//
// Everything runs on the worker of the page that asked for it; the steps read the application object
// (TheApp()) and the disk inventory, which nothing writes at that time.
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

struct COnlinefileinfo;

// Records the chosen installer environment (the local file name of record reinstallPeIndex of
// peEntries) in the settings file of the work folder and reads it back. False when the index lies
// outside the list, the file could not be written or does not give the name back.
bool WriteSettingsPeChoice();

// Sets imageDrive, imageDir and imageFile of the application object from the image's path; a path
// without a drive is taken below workDir.
void SetImageLocation(const std::wstring& path);

// Adds the installer entries to the boot store of every boot partition not on a USB disk. Returns the
// number of entries added (0: the next start would not run the installer environment). A copy of the
// image it makes at the system drive's root (that was not there before) is named in `madeCopy`.
int PrepareBootMenus(std::wstring* madeCopy = nullptr);

// An entry for the image in the store of the boot partition `letter`, whose partition style is
// `style` (0 MBR: BIOS, 1 GPT: UEFI). 1 when it was added, 0 when not (the store is unchanged then).
int AddBootEntry(const std::wstring& letter, DWORD style);
// The same for the copy of the image at the system drive's root.
int AddSecondaryBootEntry(const std::wstring& letter, DWORD style);

// One value of the hand-off file: a key (its protected literal) and the plain value.
using HandoffValue = std::pair<const char*, std::wstring>;

// The values of the reinstall job for the chosen OS record. `driverFolder`, when given, is the folder of
// the drivers saved before the reinstall (its own key, without the drive, for the installer environment
// to add them to the new system).
std::vector<HandoffValue> ReinstallHandoffValues(const COnlinefileinfo& chosenOs, const std::wstring& driverFolder = {});
// The values of the Ghost jobs: back the system partition up into, or restore it from, an image.
std::vector<HandoffValue> GhostBackupHandoffValues(const std::wstring& imagePath);
std::vector<HandoffValue> GhostRestoreHandoffValues(const std::wstring& imagePath);
// A Ghost path as the installer environment gets it: without its first two characters (the drive).
std::wstring PathWithoutDrive(const std::wstring& path);
// The empty companion file a backup job leaves beside the image (last four characters replaced).
// False when it could not be made or is not there afterwards.
bool CreateBackupCompanionFile(const std::wstring& imagePath);
std::wstring CompanionFilePath(const std::wstring& imagePath);

// The hand-off file: workDir + its folder + handoffFileName.
std::wstring HandoffFilePath();

// What reading a hand-off file back found.
enum class HandoffCheck {
    kMatches,
    kMissing,      // no such file, or it cannot be opened
    kUnreadable,   // too large or not read whole
    kKeyMissing,   // a value (or the section) is not there: the file was cut short
    kStaleKey,     // a key or section that this hand-off did not write (an earlier run's)
    kWrongValue,   // a value does not decrypt to what was written (another key, a damaged value)
};
// Reads the hand-off file at `path` and compares it with `values` encrypted under `key`: exactly the
// section, exactly these keys in this order, each decrypting to its value.
HandoffCheck CheckHandoffFile(const std::wstring& path, const std::vector<HandoffValue>& values, const std::wstring& key);

// Writes the hand-off file whole: the values, each encrypted under personalKey, are put together in
// memory, written to a temporary file beside it, flushed, moved over the old file in one step, hidden,
// and read back. True only when the file read back matches; an earlier file's keys never survive.
bool WriteHandoffFile(const std::vector<HandoffValue>& values);

// The marker names of the two jobs (protected literals).
const char* ReinstallMarkerName();
const char* GhostMarkerName();
// systemDrive + "\" + the marker's name.
std::wstring MarkerFilePath(const char* nameLiteral);
// Creates (or empties) the marker file, flushed. False when it could not be made or is not there.
bool CreateMarkerFile(const char* nameLiteral);

// --- Shared with the hand-off session (reinstall/HandoffSession.h) ---
// Runs the boot-configuration tool with `arguments`; its exit code (-1 when it could not start).
int RunBootTool(const std::wstring& arguments);
// Whether Windows holds the store open: it is the system store, which only the tool can save.
bool StoreInUse(const std::wstring& store);
// A name beside the store that no earlier saved copy uses: the store's name with the time stamp, and
// a counter when the same minute already has one. Empty when none is free.
std::wstring FreeBackupName(const std::wstring& store);
// Copies over a file that may carry the hidden, system or read-only attribute, and gives the target
// its attributes back.
bool CopyOver(const std::wstring& source, const std::wstring& target);
