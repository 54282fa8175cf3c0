#pragma once
// The USB maker's stick job without a window: which disk may be made (the disks the maker offers, the
// refusals of the program's and the work folder's drives, the disk guard of the tools, its identity read
// as it is chosen), and the making itself: the stick looked for again before every tool run and during
// every copy, its files and room checked, the boot files taken from the installer environment's image
// (else from the running Windows) and checked before anything is erased, then the partitions, copies,
// boot stores and label, each step checked and named. The computer is kept awake while it works.
//
// The USB maker page is one view of it (its maker and tool threads run it), tarvik-cli stick another.
// It starts no thread and touches no window; the caller owns the thread.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/FlowView.h"
#include "usb/CUsbDiskInventory.h"
#include "usbprep/UsbDiskPreparation.h"

class Machine;

// Why a stick job ended (FlowResult::code).
enum class StickCode {
    kNone = 0,
    kNoSuchDisk,          // no disk the maker offers has that number (detail: the number)
    kGuardRefused,        // the disk guard refuses the disk (detail: the guard's reason)
    kProgramDrive,        // the running program lies on the disk
    kWorkDrive,           // the work folder lies on the disk
    kUnknownEnvironment,  // no installer environment has that number (detail: the number)
    kFilesMissing,        // a file the stick gets is not in the work folder (detail: its name)
    kTooSmall,            // the installer environment does not fit on the disk (detail: sizes)
    kDiskGone,            // the disk is not there, cannot be written or is no longer the one chosen
    kStickRemoved,        // the stick went (or changed) while it was made
    kMakeFailed,          // a step failed (its problem was given to the view as a warning)
    kStopped,             // cancelled before the stick was made
};

// A disk the maker offers and, once chosen, what it is.
struct StickDisk {
    DWORD number = 0;
    std::wstring path;      // the disk's device-interface path
    std::wstring letters;   // "E:F:"
    std::wstring model;     // vendor and product
    std::uint64_t sizeBytes = 0;
    bool removable = false;
    std::wstring identity;  // usbprep/DiskIdentity.h token, read when the disk is chosen
};

// The disks the USB maker lists: removable USB disks of known size, USB hard disks too with
// `fixedDisks`. The inventory is refreshed first.
std::vector<StickDisk> OfferedStickDisks(CUsbDiskInventory& inventory, bool fixedDisks);

// The offered disk with system number `number` (OfferedStickDisks); kRefused with kNoSuchDisk when the
// maker does not offer it.
FlowResult FindOfferedStickDisk(CUsbDiskInventory& inventory, DWORD number, bool fixedDisks, StickDisk& disk);

// The page's refusals (the running program's drive, the work folder's drive), then the identity of the
// disk read for the job; kDone with `disk.identity` set.
FlowResult ChooseStickDisk(Machine* machine, const std::wstring& programPath, const std::wstring& workDir,
                           StickDisk& disk);

// What the tools themselves refuse before they write (usbprep/DiskGuard.h): the system, boot or EFI disk,
// a page file's disk, the program's or the work folder's disk. kRefused with the guard's reason.
FlowResult GuardStickDisk(Machine& machine, DWORD number, const std::wstring& programDir,
                          const std::wstring& workDir);

// The part of the outside world the job uses that a page test or the console replaces.
class StickSystem {
public:
    // The disk step: boot files and PrepareUsbDisk (PrepareStickDisk below by default).
    virtual bool PrepareDisk(const UsbPreparationInput& input, UsbPreparationHost& host, std::wstring& target);
    // Runs one of the disk tools (a full path) and waits: its exit code, -1 when it could not start.
    virtual int RunProgram(const std::wstring& program, const std::wstring& arguments) = 0;
    // The Windows folder whose Boot folder gives the stick's boot files when the image has none.
    virtual std::wstring BootFilesWindowsFolder();
    // A diagnostic of the disk step, only given while tool windows are shown.
    virtual void Diagnostic(const std::wstring& /*text*/) {}

protected:
    ~StickSystem() = default;
};

// The default disk step: the boot files of the installer environment's image (installer environment
// `peIndex`), else those of `windowsFolder`, then PrepareUsbDisk.
bool PrepareStickDisk(const UsbPreparationInput& input, UsbPreparationHost& host, std::wstring& target,
                      int peIndex, const std::wstring& windowsFolder);

// Where a catalogue entry's downloaded file lies in the work folder.
std::wstring StickDownloadedPath(const std::wstring& fileName);

// One job on one chosen stick (ChooseStickDisk). Used from one thread at a time; Removed() may be read
// from any.
class StickFlow {
public:
    StickFlow(const StickDisk& disk, StickSystem& system, FlowView& view);
    StickFlow(const StickFlow&) = delete;
    StickFlow& operator=(const StickFlow&) = delete;

    // The stick is there, opens for writing and is the disk chosen; its number is taken anew.
    bool CheckDisk();
    // The stick still has the path and number it had at CheckDisk and is the disk chosen; once it was
    // not, it never is again (Removed()).
    bool StillThere();
    bool Removed() const { return removed_; }
    DWORD Number() const { return number_; }
    CUsbDiskInventory& Inventory() { return inventory_; }
    // A tool's argument text with the chosen stick's identity word.
    std::wstring WithIdentity(const std::wstring& arguments) const;

    // What Make checks before anything is erased: the disk is the chosen one (CheckDisk), the stick's
    // files are in the work folder and fit on it. Changes nothing.
    FlowResult Ready(int peIndex);
    // Makes the stick a boot drive from installer environment `peIndex`; `target` ends as the data
    // partition's letter. Nothing is erased unless Ready passes and the boot files are good.
    FlowResult Make(int peIndex, std::wstring& target);

private:
    friend class StickPreparationHost;
    FlowResult Ready(int peIndex, UsbPreparationInput& input);
    // A copy onto the stick that ends when the job is cancelled or the stick goes.
    bool CopyOntoStick(const std::wstring& source, const std::wstring& destination);
    void Problem(const std::wstring& text);

    StickDisk disk_;
    StickSystem& system_;
    FlowView& view_;
    CUsbDiskInventory inventory_;
    DWORD number_;
    std::atomic<bool> removed_{false};
    std::wstring problem_;  // the last problem of the disk step
};

// The page's message for a job that ended with `code` (the box the USB maker shows).
const char* StickMessageLiteral(StickCode code);
// One line that says why the job ended, for a console (the problem of a failed step was a warning).
std::wstring StickFailureText(const FlowResult& result);
