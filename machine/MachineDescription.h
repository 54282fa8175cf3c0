#pragma once
// The simulated machine's description: disks with their partition tables, volumes with their
// letters, and the machine's memory. Read from a JSON file (format: demo/machines/README.md); a disk
// may instead name a raw disk image whose MBR or GPT is read here.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class DiskStyle : DWORD { Mbr = 0, Gpt = 1, Raw = 2 };

// One entry of a disk's drive layout, as IOCTL_DISK_GET_DRIVE_LAYOUT_EX reports it.
struct SimulatedPartition {
    std::int64_t startOffset = 0;  // bytes
    std::int64_t length = 0;       // bytes
    DWORD number = 0;              // the system's partition number; 0 for empty MBR slots and extended containers
    // MBR
    BYTE mbrType = 0;
    bool active = false;
    bool recognized = false;
    DWORD hiddenSectors = 0;
    // GPT
    GUID typeGuid{};
    GUID id{};
    std::uint64_t attributes = 0;
    std::wstring name;  // at most 36 characters
};

struct SimulatedDisk {
    DWORD number = 0;   // the system disk number
    DWORD busType = 0;  // STORAGE_BUS_TYPE; 7 is USB
    bool removable = false;
    bool silent = false;  // opens but answers no query
    // Descriptor texts in the system's 8-bit code page; an absent text has offset 0 in the descriptor.
    std::optional<std::string> vendor;
    std::optional<std::string> product;
    std::optional<std::string> revision;
    std::optional<std::string> serial;
    std::uint64_t sizeBytes = 0;
    DWORD sectorBytes = 512;
    DiskStyle style = DiskStyle::Raw;
    DWORD mbrSignature = 0;
    GUID gptDiskId{};
    std::int64_t usableStart = 0;  // GPT: first usable byte
    std::int64_t usableLength = 0;
    DWORD maxPartitionCount = 0;  // GPT: entries in the partition array
    // Every layout entry in the system's order (MBR: four per table, primary table first).
    std::vector<SimulatedPartition> layout;

    // USB drive preparation: the raw image file behind the disk (empty: none), which the sandbox's
    // partitioning and boot-record tools write into. Its table is read again whenever the disks are
    // listed, as Windows notices a new table.
    std::wstring imagePath;
    // The volumes Windows mounts on an image disk: partition n (from 1) gets mounts[n-1] while it holds
    // a FAT32 or NTFS file system; its files are those of the host folder (see SimulatedMachine.h).
    struct Mount {
        std::wstring letter;  // "K:"
        std::wstring root;    // Windows path of the host folder
    };
    std::vector<Mount> mounts;
};

struct SimulatedVolume {
    std::wstring letter;  // "D:"; empty for a partition without a letter
    bool onDisk = false;  // false: a volume the storage queries know nothing about
    DWORD disk = 0;
    DWORD partition = 0;
    UINT driveType = DRIVE_FIXED;
    std::wstring fileSystem;  // "RAW": not formatted, the volume queries fail
    std::wstring label;
    std::uint64_t freeBytes = 0;
    std::uint64_t totalBytes = 0;
    bool protectionAvailable = true;  // whether the drive-encryption status can be read
    ULONG protectionStatus = 0;
    std::wstring root;  // Windows path of the host folder that stands for the volume; empty: none
    bool systemStore = false;  // its boot store is the system store (the boot set-up Windows started from)
    int decryptionStep = 25;   // percentage points a decryption advances per status query of the tool
};

// A run of an outside tool that fails on request: the program's file name, a text its arguments
// contain (both without regard to case), what the run gives, and for how many runs (-1: every one).
struct ToolFailure {
    std::wstring program;
    std::wstring arguments;
    int exitCode = 1;
    std::wstring output;
    int times = -1;
};

// A folder link Wine cannot make: the folder that stands for the link and where it leads.
struct SimulatedFolderLink {
    std::wstring folder;
    std::wstring target;  // empty: a link whose target cannot be found
};

// A network adapter of the machine and its driver; an INF named "oem<N>.inf" came from outside Windows,
// so the driver export tools export it.
struct SimulatedAdapter {
    std::wstring name;
    std::wstring inf;
    std::wstring provider;
    std::wstring version;
};

// A saved Wi-Fi network: its name and key, which the profile export writes in clear only when asked to.
struct SimulatedWifiProfile {
    std::wstring name;
    std::wstring key;
};

struct MachineDescription {
    std::uint64_t memoryMiB = 8192;
    std::uint64_t visibleMemoryMiB = 8192;  // what the global memory status reports
    bool memoryFunction = true;             // whether this Windows has the installed-memory function
    std::vector<SimulatedDisk> disks;       // in the order the setup API lists them
    std::vector<SimulatedVolume> volumes;
    std::vector<ToolFailure> toolFailures;
    std::vector<SimulatedFolderLink> folderLinks;
    std::vector<std::wstring> unreadableFolders;  // their listing is refused (access denied)
    DWORD windowsMajor = 10;  // the running Windows: 6.1 is Windows 7, 6.3 Windows 8.1
    DWORD windowsMinor = 0;
    DWORD windowsBuild = 19045;
    std::vector<SimulatedAdapter> networkAdapters;
    std::vector<SimulatedWifiProfile> wifiProfiles;

    const SimulatedDisk* FindDisk(DWORD number) const;
    const SimulatedPartition* FindPartition(DWORD disk, DWORD partition) const;
};

// Reads a description file. Relative image paths are taken from the description's folder, relative
// roots from `rootBase` (the description's folder when empty). On failure `error` names the key or
// the image's byte offset and the problem.
bool LoadMachineDescription(const std::wstring& path, const std::wstring& rootBase, MachineDescription& description,
                            std::wstring& error);
// The same from JSON text; `source` names it in errors.
bool ParseMachineDescription(std::string_view json, const std::wstring& source, const std::wstring& descriptionFolder,
                             const std::wstring& rootBase, MachineDescription& description, std::wstring& error);
