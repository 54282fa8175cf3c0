#pragma once
// CDiskInventory: the machine's disks, partitions and drive letters, read from the storage drivers and
// the volume manager through the machine seam. It also gives letterless partitions temporary drive
// letters (removed again when the program ends) and chooses the work folder.
//
// One per process, owned by the application object. The environment check rebuilds it; later steps
// read it after that check has finished, so it has no lock.
#include <windows.h>

#include <atomic>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "inspect/DiskRecords.h"

class Machine;

class CDiskInventory {
public:
    static constexpr std::size_t kMaxInterfaces = 64;
    static constexpr DWORD kLayoutBytes = 14592;  // the layout header and 101 partition entries

    // `machine` may be null: then the machine has no disks and no volumes.
    explicit CDiskInventory(Machine* machine);
    // Removes the temporary letters this program attached.
    ~CDiskInventory();
    CDiskInventory(const CDiskInventory&) = delete;
    CDiskInventory& operator=(const CDiskInventory&) = delete;

    // Rebuilds everything: interfaces, letters, disks, partitions. Attached temporary letters stay.
    void RefreshAll();
    void EnumerateInterfaces();
    void EnumerateLetters();
    void EnumerateDisks();
    void EnumeratePartitions();

    // The letter of the first volume with this key ("0:2"), or the no-letter placeholder.
    std::wstring FindLetterByKey(const std::wstring& partitionKey) const;

    // Gives every letterless partition that is not on a USB disk (and not of the excluded type) the
    // first free letter from C to Z. Runs once per process; later calls do nothing.
    void AttachHiddenPartitions();
    // Removes the letters AttachHiddenPartitions defined (part of the inventory's destruction and of
    // the process's crash handling). Safe to call more than once.
    void ReleaseTemporaryLetters();
    bool TemporaryLettersAttached() const { return lettersAttached_; }

    // Chooses and creates the work folder on a lettered NTFS partition with at least `minimumFreeMiB`
    // free, preferring the system disk; sets TheApp().workDirPlacement (1 same disk, 2 other disk,
    // 3 system drive, 0 none). Returns the folder, or a protected text when there is none.
    std::wstring ChooseWorkDir(const std::wstring& folderName, int systemIndex, double minimumFreeMiB);

    // Volume queries on a letter ("C:"); the outputs stay unchanged when the query fails.
    void QueryVolumeInfo(const std::wstring& letter, std::wstring& label, std::wstring& fileSystem) const;
    void QueryFreeSpace(const std::wstring& letter, double& freeMiB) const;

    // The Windows installed on the volume (read from its system file's version); never fails.
    static std::wstring DetectInstalledOs(const std::wstring& letter);
    // The Windows of a system-file version text ("6.1.7601.17514"): one of the version table's names.
    static std::wstring InstalledOsName(const std::wstring& version);
    static std::wstring MbrTypeName(BYTE type);
    static std::wstring GptTypeName(const std::wstring& guidText);
    static std::wstring GuidText(const GUID& guid);

    // The no-letter placeholder ("letter" and "tempLetter" of letterless partitions).
    static std::wstring NoLetter();

    const std::vector<disk_info>& Disks() const { return disks_; }
    const std::vector<driver_letter_info>& Letters() const { return letters_; }
    const std::vector<partition_info>& Partitions() const { return partitions_; }
    const std::vector<total_partition_info>& Records() const { return records_; }
    std::vector<total_partition_info>& Records() { return records_; }
    const std::vector<std::wstring>& InterfacePaths() const { return interfacePaths_; }

private:
    std::wstring FindFreeLetter() const;
    // Defines `letter` for the partition of `partitionKey`; false with a failure text in `result`.
    bool DefineTemporaryLetter(const std::wstring& partitionKey, std::wstring& result) const;
    void InstallCrashRelease();
    void RemoveCrashRelease();

    Machine* machine_;
    std::vector<disk_info> disks_;
    std::vector<driver_letter_info> letters_;
    std::vector<partition_info> partitions_;
    std::vector<total_partition_info> records_;
    std::vector<std::wstring> interfacePaths_;
    // Work buffer of the drive layouts, allocated once.
    std::vector<BYTE> layout_;
    // The letters AttachHiddenPartitions defined, with their partitions' keys; kept apart from the
    // records so that a refresh neither forgets to remove them nor offers them for the work folder.
    std::vector<std::pair<std::wstring, std::wstring>> attached_;
    std::atomic<bool> lettersAttached_{false};
    std::atomic<bool> releasing_{false};
    // The handlers that ran before ours, restored when the inventory goes.
    bool crashReleaseInstalled_ = false;
    LPTOP_LEVEL_EXCEPTION_FILTER previousFilter_ = nullptr;
    std::terminate_handler previousTerminate_ = nullptr;

    friend LONG WINAPI ReleaseLettersOnCrash(EXCEPTION_POINTERS* exception);
    friend void ReleaseLettersOnTerminate();
};
