#pragma once
// The simulated machine's stand-in for the system's boot-configuration tool (bcdedit). It answers the
// commands the program uses as the real tool does — identifiers in braces, the /enum listing, /export
// and /import of the system store, /createstore, /create, /set, /deletevalue, /delete, /displayorder,
// /bootsequence, /default, /timeout, the /store option — with the real tool's exit codes (0 done, 1
// failed), and keeps each store in a small text file of its own at the store's path, so a series of
// runs builds up a store that a later /enum shows.
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "machine/Machine.h"

// Where the stores live; the simulated machine answers for the system store, which it holds open as
// Windows holds its own.
class BootStoreFiles {
public:
    virtual ~BootStoreFiles() = default;
    // Whether `path` is the system store's file (for a /store option naming it).
    virtual bool IsSystemStore(const std::wstring& path) = 0;
    // The system store's text; false when the machine has none.
    virtual bool ReadSystemStore(std::string& text) = 0;
    virtual bool WriteSystemStore(const std::string& text) = 0;
    // Any other file; false when it is missing or cannot be read or written.
    virtual bool ReadFileText(const std::wstring& path, std::string& text) = 0;
    virtual bool WriteFileText(const std::wstring& path, const std::string& text) = 0;
    virtual bool FileExists(const std::wstring& path) = 0;
    // Whether the drive ("D:") is a volume of the machine.
    virtual bool DriveExists(const std::wstring& drive) = 0;
};

// One object of a store: its identifier, its type word and its elements in the order they were set.
struct BootStoreObject {
    std::wstring id;
    std::wstring type;
    std::vector<std::pair<std::wstring, std::wstring>> elements;

    const std::wstring* Find(const std::wstring& name) const;
};

// A store as the recorder keeps it.
struct SimulatedBootStore {
    std::vector<BootStoreObject> objects;

    BootStoreObject* Find(const std::wstring& id);
    // Reads the recorder's text form; false when it is not one.
    bool Parse(const std::string& text);
    std::string Text() const;
};

// The store a freshly installed Windows has: the boot manager and the loader of the running Windows
// (on C:), for UEFI or BIOS firmware.
std::string DefaultBootStoreText(bool uefi);

// Answers one run of the tool with these arguments.
ToolRun AnswerBootTool(const std::wstring& arguments, BootStoreFiles& files);

// Splits a command line's arguments the way the C runtime does (quotes, backslashes before quotes).
std::vector<std::wstring> SplitArguments(const std::wstring& arguments);
