#pragma once
// The USB maker's view of the machine: the disks attached through the USB bus and the drive letters of
// every fixed or removable volume (disk and partition number each). Nothing is kept between refreshes:
// every refresh asks the machine again, through the machine seam's one reader (machine/DiskQueries.h),
// so the sandbox's simulated machine answers it as Windows would.
//
// No lock: the USB maker page refreshes it only while it shows its disk view, and its workers use the
// letter lookups only while it shows its progress view.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class Machine;

struct usb_disk_info {
    DWORD deviceNumber = 0;   // the system disk number, given to the partitioning tools
    std::wstring devicePath;  // the disk's device-interface path; also the USB list box's row text
    std::wstring model;       // vendor text, a blank, product text (either may be missing)
    DWORD busType = 7;        // always USB
    DWORD removable = 0;      // the descriptor's RemovableMedia byte
    std::uint64_t sizeBytes = 0;  // 0 when the capacity could not be read
};

struct usb_driver_letter_info {
    std::wstring letter;  // "E:"
    DWORD deviceNumber = 0;
    DWORD partitionNumber = 0;
    std::wstring partitionKey;  // "2:1"
};

class CUsbDiskInventory {
public:
    static constexpr std::size_t kMaxInterfaces = 64;
    static constexpr DWORD kUsbBus = 7;

    // `machine` may be null: then there are no disks and no volumes.
    explicit CUsbDiskInventory(Machine* machine);
    CUsbDiskInventory(const CUsbDiskInventory&) = delete;
    CUsbDiskInventory& operator=(const CUsbDiskInventory&) = delete;

    // Both lists anew: the disks, then the letters.
    void Refresh();
    void EnumerateDisks();
    void EnumerateLetters();

    // The number of the first disk whose interface path is exactly `path`; -1 when none.
    long long FindDeviceNumber(const std::wstring& path) const;
    // Lists the letters anew; `letter` becomes the last letter of the disk (the placeholder when it has
    // none) and `count` the number of its letters.
    void LastLetterOfDisk(DWORD deviceNumber, int& count, std::wstring& letter);
    // Appends every letter of the disk with that interface path to `text` ("E:F:"); false when no disk
    // has that path.
    bool AppendLettersOfDisk(const std::wstring& path, std::wstring& text) const;
    // The letter of the volume with that key ("2:1"); lists the letters anew first when asked. False
    // (and the placeholder) when none.
    bool FindLetterByKey(const std::wstring& key, std::wstring& letter, bool refresh);
    // The first letter of the disk, or the placeholder. Always true.
    bool FirstLetterOfDisk(DWORD deviceNumber, std::wstring& letter) const;
    // Whether the USB maker offers `disk`: a removable one of known size; a USB hard disk only with
    // `fixedDisks` (the page's switch).
    static bool OfferedToMaker(const usb_disk_info& disk, bool fixedDisks) {
        return disk.sizeBytes != 0 && (disk.removable || fixedDisks);
    }
    // A capacity in steps of 1000 ("16 GB"): the nearest whole number up to GB, rounded down from TB on.
    static std::wstring FormatCapacity(std::uint64_t bytes);
    // Letters as "E:F:" for reading: "E: F:".
    static std::wstring ReadableLetters(const std::wstring& letters);
    // The placeholder the lookups leave when they find nothing.
    static std::wstring NoLetter();

    const std::vector<usb_disk_info>& Disks() const { return disks_; }
    const std::vector<usb_driver_letter_info>& Letters() const { return letters_; }
    const std::vector<std::wstring>& InterfacePaths() const { return interfacePaths_; }

private:
    Machine* machine_;
    std::vector<usb_disk_info> disks_;  // by device number
    std::vector<usb_driver_letter_info> letters_;
    std::vector<std::wstring> interfacePaths_;
};
