#pragma once
// Command lines of the system's boot-configuration tool (bcdedit), built in one place. One builder
// works on one store: the system store (no store file) or a store file named with /store — a store
// on another boot partition, or one the USB maker creates with /createstore. Every argument is quoted
// as the C runtime splits it, and a value from outside (a path, a title) cannot leave its argument.
#include <string>
#include <vector>

// The firmware that starts an entry; it chooses the loader inside the installer environment.
enum class BootFirmware { Bios, Uefi };

// Where a ramdisk-booted image and its SDI file lie: paths from the root of `drive` ("D:"), or from
// the root of the device the boot manager started from when `drive` is empty (a USB stick).
struct RamdiskImage {
    std::wstring drive;
    std::wstring imagePath;  // "\pe\boot.wim"
    std::wstring sdiPath;    // "\pe\boot.sdi"
};

// How a new entry is reached.
enum class EntryPlacement {
    NextStartOnly,   // the one entry of the next start's one-time sequence; later starts are as before
    NextStartFirst,  // put in front of the one-time sequence already set, beside the entries there
    Menu,            // added to the end of the menu for every start
};

class BootStoreCommands {
public:
    // An empty store file means the system store.
    explicit BootStoreCommands(std::wstring storeFile = {});

    const std::wstring& StoreFile() const { return storeFile_; }
    bool IsSystemStore() const { return storeFile_.empty(); }

    std::wstring CreateStore() const;
    // The system store saved to a file and put back from one (the tool takes no store file here).
    static std::wstring Export(const std::wstring& file);
    static std::wstring Import(const std::wstring& file);

    std::wstring Enum(const std::wstring& id) const;
    std::wstring CreateLoader(const std::wstring& id, const std::wstring& title) const;
    std::wstring CreateDeviceOptions(const std::wstring& id, const std::wstring& title) const;
    std::wstring Set(const std::wstring& id, const std::wstring& element, const std::wstring& value) const;
    std::wstring Delete(const std::wstring& id) const;
    std::wstring DisplayOrderAddLast(const std::wstring& id) const;
    std::wstring BootSequence(const std::wstring& id) const;
    std::wstring BootSequenceAddFirst(const std::wstring& id) const;
    std::wstring Default(const std::wstring& id) const;
    std::wstring Timeout(int seconds) const;

    // The series that gives a store made with CreateStore its boot manager: titled `title`, started
    // from the device the firmware booted (a USB stick), showing its menu for `timeoutSeconds`.
    std::vector<std::wstring> BootManager(const std::wstring& title, int timeoutSeconds) const;

    // The series that adds an entry titled `title` (id `entryId`) which starts a Windows PE image from
    // a ramdisk: a device-options entry (id `optionsId`) naming the SDI file, the loader entry with
    // the ramdisk as its devices and the firmware's loader inside the image, then its placement.
    std::vector<std::wstring> RamdiskEntry(const std::wstring& entryId, const std::wstring& optionsId,
                                           const std::wstring& title, const std::wstring& optionsTitle,
                                           const RamdiskImage& image, BootFirmware firmware,
                                           EntryPlacement placement) const;

private:
    // The store option and the command with its arguments, each argument quoted as needed.
    std::wstring Line(std::initializer_list<std::wstring> arguments) const;

    std::wstring storeFile_;
};

// A new entry identifier in braces ("{0f1e...}").
std::wstring NewBootIdentifier();
// One argument as the C runtime reads it back: quoted when it holds blanks or is empty; quotes inside
// are dropped (no path or title of ours needs one) and backslashes before the closing quote doubled.
std::wstring QuoteArgument(const std::wstring& text);
