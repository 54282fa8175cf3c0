/*
 * Builds the text of boot-configuration tool command lines for one store but does not run them.
 * Each method combines literal command and option words with caller values, and every argument
 * passes through QuoteArgument. Line puts the store option and the quoted store file in front
 * whenever storeFile_ is set, so the system store (empty name) gets bare commands. CreateStore,
 * Export and Import skip Line and never carry the store option. BootManager and RamdiskEntry
 * return ordered series in which later lines use ids that earlier lines create, so callers must
 * run them in order.
 */
#include "reinstall/BootStoreCommands.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cwctype>

#include "foundation/ProtectedLiteral.h"
#include "texts/handoff_texts.h"

namespace {

// Turns a protected literal into a wide string; every command word, option and fixed value below
// comes through here.
std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

// A ramdisk device: ramdisk=[D:]\path,{options}, or [boot] for the device the manager started from.
std::wstring RamdiskDevice(const RamdiskImage& image, const std::wstring& optionsId) {
    // An empty drive selects the boot-device word. Otherwise the drive goes between the literal
    // prefix and the closing bracket, so drive "D:", image "\pe\boot.wim" and options "{abc}" give
    // the prefix followed by D:]\pe\boot.wim,{abc}.
    const std::wstring where = image.drive.empty() ? Text(lit::BcdDeviceBoot) : image.drive;
    return Text(lit::BcdRamdiskPrefix) + where + L']' + image.imagePath + L',' + optionsId;
}

}  // namespace

std::wstring QuoteArgument(const std::wstring& text) {
    std::wstring clean;
    clean.reserve(text.size());
    for (const wchar_t c : text)
        if (c != L'"' && c != L'\r' && c != L'\n') clean.push_back(c);
    // Quoting is needed for an empty argument, which would otherwise vanish, or for one holding a
    // space or tab. Other text is returned as it is, because backslashes are literal unless a
    // quote follows them.
    const bool blank = clean.empty() || clean.find_first_of(L" \t") != std::wstring::npos;
    if (!blank) return clean;
    // Backslashes before the closing quote would escape it: each is doubled.
    std::size_t trailing = 0;
    while (trailing < clean.size() && clean[clean.size() - 1 - trailing] == L'\\') ++trailing;
    return L'"' + clean + std::wstring(trailing, L'\\') + L'"';
}

// Returns an empty string when creating the GUID or formatting it fails, so callers have to check
// for empty. The braced text form is 38 characters plus a terminator, which fits the 40-slot
// buffer, and the result is lower-cased.
std::wstring NewBootIdentifier() {
    GUID guid{};
    if (FAILED(CoCreateGuid(&guid))) return {};
    wchar_t text[40] = {};
    if (StringFromGUID2(guid, text, 40) == 0) return {};
    std::wstring id = text;
    std::transform(id.begin(), id.end(), id.begin(), [](wchar_t c) { return static_cast<wchar_t>(towlower(c)); });
    return id;
}

BootStoreCommands::BootStoreCommands(std::wstring storeFile) : storeFile_(std::move(storeFile)) {}

// The store option comes first when a store file is set, then each argument separated by one
// space, with no leading space when there is no store option. An empty argument still appears, as
// "".
std::wstring BootStoreCommands::Line(std::initializer_list<std::wstring> arguments) const {
    std::wstring line;
    if (!storeFile_.empty()) line = Text(lit::BcdOptStore) + L' ' + QuoteArgument(storeFile_);
    for (const std::wstring& argument : arguments) line += (line.empty() ? L"" : L" ") + QuoteArgument(argument);
    return line;
}

// Names the file straight after its command word, without the store option that Line would add.
std::wstring BootStoreCommands::CreateStore() const {
    return Text(lit::BcdCmdCreateStore) + L' ' + QuoteArgument(storeFile_);
}

// Static, so the builder's store file is never used: Export and Import always run without the
// store option.
std::wstring BootStoreCommands::Export(const std::wstring& file) {
    return Text(lit::BcdCmdExport) + L' ' + QuoteArgument(file);
}

std::wstring BootStoreCommands::Import(const std::wstring& file) {
    return Text(lit::BcdCmdImport) + L' ' + QuoteArgument(file);
}

std::wstring BootStoreCommands::Enum(const std::wstring& id) const { return Line({Text(lit::BcdCmdEnum), id}); }

std::wstring BootStoreCommands::CreateLoader(const std::wstring& id, const std::wstring& title) const {
    return Line({Text(lit::BcdCmdCreate), id, Text(lit::BcdOptDescription), title, Text(lit::BcdOptApplication),
                 Text(lit::BcdTypeOsLoader)});
}

std::wstring BootStoreCommands::CreateDeviceOptions(const std::wstring& id, const std::wstring& title) const {
    return Line({Text(lit::BcdCmdCreate), id, Text(lit::BcdOptDescription), title, Text(lit::BcdOptDevice)});
}

std::wstring BootStoreCommands::Set(const std::wstring& id, const std::wstring& element,
                                    const std::wstring& value) const {
    return Line({Text(lit::BcdCmdSet), id, element, value});
}

std::wstring BootStoreCommands::Delete(const std::wstring& id) const {
    return Line({Text(lit::BcdCmdDelete), id, Text(lit::BcdOptCleanup)});
}

std::wstring BootStoreCommands::DisplayOrderAddLast(const std::wstring& id) const {
    return Line({Text(lit::BcdCmdDisplayOrder), id, Text(lit::BcdOptAddLast)});
}

std::wstring BootStoreCommands::BootSequence(const std::wstring& id) const {
    return Line({Text(lit::BcdCmdBootSequence), id});
}

std::wstring BootStoreCommands::BootSequenceAddFirst(const std::wstring& id) const {
    return Line({Text(lit::BcdCmdBootSequence), id, Text(lit::BcdOptAddFirst)});
}

std::wstring BootStoreCommands::Default(const std::wstring& id) const { return Line({Text(lit::BcdCmdDefault), id}); }

// Negative timeouts are clamped to zero, so -5 gives "0".
std::wstring BootStoreCommands::Timeout(int seconds) const {
    return Line({Text(lit::BcdCmdTimeout), std::to_wstring(std::max(0, seconds))});
}

// Three lines in order: create the entry under the literal manager id with its description, set
// its device element to the boot device, then set the timeout. The last two lines need the entry
// to exist.
std::vector<std::wstring> BootStoreCommands::BootManager(const std::wstring& title, int timeoutSeconds) const {
    const std::wstring manager = Text(lit::BcdBootManagerId);
    return {
        Line({Text(lit::BcdCmdCreate), manager, Text(lit::BcdOptDescription), title}),
        Set(manager, Text(lit::BcdElementDevice), Text(lit::BcdDeviceBoot)),
        Timeout(timeoutSeconds),
    };
}

std::vector<std::wstring> BootStoreCommands::RamdiskEntry(const std::wstring& entryId, const std::wstring& optionsId,
                                                          const std::wstring& title, const std::wstring& optionsTitle,
                                                          const RamdiskImage& image, BootFirmware firmware,
                                                          EntryPlacement placement) const {
    // With no drive, both the SDI device and the ramdisk use the boot-device word. With drive
    // "D:", the SDI device is the partition word followed by D:.
    const std::wstring sdiDevice =
        image.drive.empty() ? Text(lit::BcdDeviceBoot) : Text(lit::BcdDevicePartition) + image.drive;
    const std::wstring ramdisk = RamdiskDevice(image, optionsId);
    // The options entry is created and filled before the loader, whose device and osdevice
    // elements both name optionsId inside the same ramdisk text.
    std::vector<std::wstring> series = {
        CreateDeviceOptions(optionsId, optionsTitle),
        Set(optionsId, Text(lit::BcdElementSdiDevice), sdiDevice),
        Set(optionsId, Text(lit::BcdElementSdiPath), image.sdiPath),
        CreateLoader(entryId, title),
        Set(entryId, Text(lit::BcdElementDevice), ramdisk),
        Set(entryId, Text(lit::BcdElementOsDevice), ramdisk),
        Set(entryId, Text(lit::BcdElementPath),
            Text(firmware == BootFirmware::Uefi ? lit::BcdLoaderEfi : lit::BcdLoaderBios)),
        Set(entryId, Text(lit::BcdElementSystemRoot), Text(lit::BcdSystemRoot)),
        Set(entryId, Text(lit::BcdElementDetectHal), Text(lit::BcdYes)),
        Set(entryId, Text(lit::BcdElementWinPe), Text(lit::BcdYes)),
    };
    // One placement line is appended per series; a value outside the three cases appends none.
    switch (placement) {
        case EntryPlacement::NextStartOnly: series.push_back(BootSequence(entryId)); break;
        case EntryPlacement::NextStartFirst: series.push_back(BootSequenceAddFirst(entryId)); break;
        case EntryPlacement::Menu: series.push_back(DisplayOrderAddLast(entryId)); break;
    }
    return series;
}
