#pragma once
// The boot hand-off: what makes the next start run the installer environment (a Windows PE image in
// the work folder) and what tells that environment what to do. The reboot page and the Ghost page run
// the steps in this order: WriteSettingsPeChoice, SetImageLocation, PrepareBootMenus, CreateMarkerFile,
// WriteHandoffFile.
//
// The boot entries are made with the system's boot-configuration tool, run through the machine seam.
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
// peEntries) in the settings file of the work folder. False when the index lies outside the list or
// the file could not be written.
bool WriteSettingsPeChoice();

// Sets imageDrive, imageDir and imageFile of the application object from the image's path; a path
// without a drive is taken below workDir.
void SetImageLocation(const std::wstring& path);

// Adds the installer entries to the boot store of every boot partition not on a USB disk. Returns the
// number of entries added (0: the next start would not run the installer environment).
int PrepareBootMenus();

// The INI-style loader menu of the older Windows family on the boot partition `letter` ("C:"): 1 when
// the entry was written, 0 when the partition has no such loader (or its loader file is missing).
int AddLegacyLoaderEntry(const std::wstring& letter);
// An entry for the image in the store of the boot partition `letter`, whose partition style is
// `style` (0 MBR: BIOS, 1 GPT: UEFI). 1 when it was added, 0 when not (the store is unchanged then).
int AddBootEntry(const std::wstring& letter, DWORD style);
// The same for the copy of the image at the system drive's root.
int AddSecondaryBootEntry(const std::wstring& letter, DWORD style);

// One value of the hand-off file: a key (its protected literal) and the plain value.
using HandoffValue = std::pair<const char*, std::wstring>;

// The values of the reinstall job for the chosen OS record.
std::vector<HandoffValue> ReinstallHandoffValues(const COnlinefileinfo& chosenOs);
// The values of the Ghost jobs: back the system partition up into, or restore it from, an image.
std::vector<HandoffValue> GhostBackupHandoffValues(const std::wstring& imagePath);
std::vector<HandoffValue> GhostRestoreHandoffValues(const std::wstring& imagePath);
// A Ghost path as the installer environment gets it: without its first two characters (the drive).
std::wstring PathWithoutDrive(const std::wstring& path);
// The empty companion file a backup job leaves beside the image (last four characters replaced).
bool CreateBackupCompanionFile(const std::wstring& imagePath);

// The hand-off file: workDir + its folder + handoffFileName.
std::wstring HandoffFilePath();
// Writes the values, each encrypted under personalKey, into the hand-off file's section and hides the
// file. Other keys of the file are left alone. False when a value could not be encrypted or written.
bool WriteHandoffFile(const std::vector<HandoffValue>& values);

// The marker names of the two jobs (protected literals).
const char* ReinstallMarkerName();
const char* GhostMarkerName();
// Creates (or empties) the marker file systemDrive + "\" + the name. False when it could not be made.
bool CreateMarkerFile(const char* nameLiteral);
