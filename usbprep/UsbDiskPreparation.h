#pragma once
// The maker job's disk step: turns the chosen USB disk into a boot drive with a small FAT32 first
// partition (installer environment, BIOS and UEFI boot files) and an NTFS data partition, by running
// the preparation, partitioning and boot-record tools and copying files. Everything it needs from the
// page, the inventory and the system comes through UsbPreparationHost, so the steps are the same in
// the program and in the tests.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class UsbPreparationHost {
public:
    virtual ~UsbPreparationHost() = default;
    enum class Tool { Prepare, Partition, BootRecord };
    // Runs a tool with an argument text and waits; its exit code (-1 not started, -2 no code, 259 still
    // running after the time limit, and then ended). The host adds the chosen stick's identity.
    virtual int RunTool(Tool tool, const std::wstring& arguments) = 0;
    virtual void Pause(DWORD milliseconds) = 0;
    virtual void Status(const std::wstring& text) = 0;
    // A diagnostic box; only called while tool windows are shown.
    virtual void Diagnostic(const std::wstring& text) = 0;
    // The letter map: the letter ("E:") of the volume whose key is "disk:partition".
    virtual bool FindLetterByKey(const std::wstring& key, std::wstring& letter, bool refresh) = 0;
    // The last letter of a disk and the number of its letters (the map is refreshed first).
    virtual void LastLetterOfDisk(DWORD disk, int& count, std::wstring& letter) = 0;
    // Copies a catalogue entry's file (index into the job's entries; -1 the add-on) to `destination`.
    virtual bool CopyEntry(int peIndex, const std::wstring& destination) = 0;
    virtual bool CopyAddOn(const std::wstring& destination) = 0;
    // Copies a file, creating missing folders, never overwriting.
    virtual bool CopyBootFile(const std::wstring& source, const std::wstring& destination) = 0;
    virtual bool LabelVolume(const std::wstring& root, const std::wstring& label) = 0;
    // Makes the stick's two boot stores below `stickRoot` ("F:"); false when a run failed.
    virtual bool MakeBootStores(const std::wstring& stickRoot) = 0;
    // A problem the user must be told of whatever the diagnostic switch says (a message box).
    virtual void Problem(const std::wstring& text) = 0;
};

struct UsbPreparationInput {
    DWORD disk = 0;  // the system disk number (from 0)
    std::uint64_t peImageBytes = 0;
    std::uint64_t addOnBytes = 0;
    std::size_t peEntryCount = 0;  // how many PE entries the job has (elements 1 and 2 are copied)
    std::wstring peFilePrefix;
    std::wstring addOnFileName;
    std::wstring label;  // the data partition's label
    bool showToolWindows = false;
};

// One boot file: its full path, and its path below the first partition's root.
struct UsbBootFile {
    std::wstring source;
    std::wstring destination;
};

// The size of the first partition in MiB: PE image and add-on in MiB plus 100, the fraction cut off.
int FirstPartitionMiB(std::uint64_t peImageBytes, std::uint64_t addOnBytes);

// Runs the steps; true when the drive was made. `targetLetter` ends as the data partition's letter.
// Before anything is erased every boot file must be there, the UEFI loader an x64 program, and every
// partitioning text one the tool takes (else a problem; nothing is erased). After the erase every step
// must work: a failing tool run or copy is a problem naming the step; the boot files are read back and
// compared by MD5, and the boot stores are made. A stick missing a piece is never called done.
bool PrepareUsbDisk(const UsbPreparationInput& input, const std::vector<UsbBootFile>& bootFiles,
                    UsbPreparationHost& host, std::wstring& targetLetter);
