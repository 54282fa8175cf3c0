/*
 * Serves the disk tools from a simulated machine whose description is named by an environment
 * variable, with each disk a raw image file. Opening a disk first writes the host folders of its
 * mounted volumes into their partitions through the host helper, then wraps the image in
 * SandboxImageDisk. When that wrapper is destroyed, it compares each mounted partition's boot
 * sector with its state at opening and empties the folder of any volume whose file system changed.
 * Formatting is recorded and, when the helper is present, also carried out on the image.
 * Dismounting is only recorded.
 */
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <vector>

#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "machine/PartitionTables.h"
#include "machine/SandboxDiskHelper.h"
#include "machine/SimulatedMachine.h"
#include "texts/app_texts.h"
#include "texts/machine_texts.h"
#include "texts/usbprep_texts.h"
#include "tools/ToolCommon.h"
#include "tools/ToolMachine.h"

namespace {

std::wstring Environment(const char* name) {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(RevealLiteralW(name), buffer, MAX_PATH);
    // An unset variable gives 0, and a value too long for the buffer gives its needed size (at
    // least MAX_PATH); both end as an empty string.
    return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

// The system's formatter in the sandbox: the request is recorded, and with the host helper the
// partition of the image gets a real NTFS (mkntfs).
class SandboxNtfsFormatter : public NtfsFormatter {
public:
    SandboxNtfsFormatter(const MachineRecorder& recorder, const MachineDescription& description)
        : recorder_(recorder), description_(description) {}
    // The quick flag is ignored, and without the host helper the recorded request alone counts as
    // success.
    bool Format(DWORD disk, DWORD partition, const std::wstring& label, bool) override {
        recorder_.Record(FormatLiteralW(lit::PartRecordFormatNtfs, static_cast<unsigned long>(disk),
                                        static_cast<unsigned long>(partition), label.c_str()));
        const SandboxDiskHelper helper;
        if (!helper.Present()) return true;
        const SimulatedDisk* described = description_.FindDisk(disk);
        if (!described || described->imagePath.empty()) return false;
        SimulatedDisk now = *described;
        // The image is read again so that the layout is the table the tool just wrote, not the one
        // the description started with.
        if (!RereadDiskImage(now)) return false;
        const SimulatedPartition* entry = nullptr;
        for (const SimulatedPartition& candidate : now.layout)
            if (candidate.number == partition) entry = &candidate;
        if (!entry) return false;
        const int code = helper.Run({RevealLiteralW(lit::PartSandboxHelperFormatNtfs), HostPath(now.imagePath),
                                     std::to_wstring(entry->startOffset), std::to_wstring(entry->length), label,
                                     std::to_wstring(now.sectorBytes)},
                                    now.imagePath);
        if (code != 0) PrintError(FormatLiteralW(lit::PartSandboxHelperFailed, RevealLiteralW(lit::PartSandboxHelperFormatNtfs), code));
        return code == 0;
    }

private:
    const MachineRecorder& recorder_;
    const MachineDescription& description_;
};

// The mounted volumes of an image disk while a tool has the disk open. Opening takes them off line:
// the files of their host folders are put into their partitions first (Windows writes out what it
// holds). When the tool is done, a volume whose file system the tool replaced or removed starts again
// with an empty folder, as a fresh or missing file system has no files.
class MountedVolumes {
public:
    explicit MountedVolumes(const SimulatedDisk& disk) : disk_(disk) {}

    bool TakeOffline() {
        before_ = BootSectors();
        const SandboxDiskHelper helper;
        if (!helper.Present()) return true;
        // Only mounts whose partitions held a file system at opening are flushed, and a missing or
        // empty host folder is skipped.
        for (const auto& [index, sector] : before_) {
            const SimulatedDisk::Mount& mount = disk_.mounts[index];
            if (!IsFolder(mount.root) || FolderIsEmpty(mount.root)) continue;
            const int code = helper.Run({RevealLiteralW(lit::PartSandboxHelperFlush), HostPath(disk_.imagePath),
                                         std::to_wstring(sector.offset), sector.fileSystem, HostPath(mount.root)},
                                        disk_.imagePath);
            if (code != 0) {
                PrintError(FormatLiteralW(lit::PartSandboxHelperFailed, RevealLiteralW(lit::PartSandboxHelperFlush), code));
                // One failed flush fails the whole opening; OpenDisk then returns null with
                // ERROR_WRITE_FAULT.
                return false;
            }
        }
        return true;
    }

    void AfterRun() {
        const auto after = BootSectors();
        for (std::size_t index = 0; index < disk_.mounts.size(); ++index) {
            const auto was = before_.find(index);
            const auto is = after.find(index);
            // A volume counts as unchanged only if it had a boot sector at the same offset with
            // the same bytes both times. Formatting a FAT partition as NTFS, say, changes its 512
            // bytes, so its folder is emptied.
            const bool same = was != before_.end() && is != after.end() && was->second.offset == is->second.offset &&
                              was->second.bytes == is->second.bytes;
            // A mount with no file system before or after is left alone; one that gained or lost a
            // file system is reset.
            if (same || (was == before_.end() && is == after.end())) continue;
            const std::wstring& root = disk_.mounts[index].root;
            // A root that is not an existing folder is not created.
            if (IsFolder(root)) {
                DeleteTree(root);
                CreateDirectoryW(root.c_str(), nullptr);
            }
        }
    }

private:
    struct BootSector {
        std::int64_t offset = 0;
        std::wstring fileSystem;
        std::vector<BYTE> bytes;
    };

    // The boot sectors of the mounts' partitions that hold a file system now, by mount index.
    std::map<std::size_t, BootSector> BootSectors() const {
        std::map<std::size_t, BootSector> sectors;
        SimulatedDisk now = disk_;
        if (!RereadDiskImage(now)) return sectors;
        for (const SimulatedPartition& entry : now.layout) {
            // Partition number n (from 1) belongs to mount index n - 1, so number 0 and numbers
            // beyond the mount count are skipped. Example: with one mount, partitions 1 and 2 give
            // only index 0.
            if (entry.number == 0 || entry.number > disk_.mounts.size()) continue;
            BootSector sector;
            sector.offset = entry.startOffset;
            sector.fileSystem = ImageFileSystemAt(now.imagePath, static_cast<std::uint64_t>(entry.startOffset));
            // A partition with no recognised file system gets no entry, the same as one that is
            // absent.
            if (sector.fileSystem.empty()) continue;
            HANDLE file = CreateFileW(now.imagePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
            // If the image cannot be opened, the partition is skipped like one without a file
            // system.
            if (file == INVALID_HANDLE_VALUE) continue;
            sector.bytes.assign(512, 0);
            LARGE_INTEGER at{};
            at.QuadPart = entry.startOffset;
            DWORD read = 0;
            if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !ReadFile(file, sector.bytes.data(), 512, &read, nullptr))
                sector.bytes.clear();
            CloseHandle(file);
            sectors[entry.number - 1] = std::move(sector);
        }
        return sectors;
    }

    static bool FolderIsEmpty(const std::wstring& folder) {
        std::vector<_File_PATH_INFO> files;
        FindFilesRecursive(folder, files);
        return files.empty();
    }

    // This is a copy of the described disk. BootSectors rereads the layout into a copy each time,
    // so `disk_` keeps the described mounts and image path.
    SimulatedDisk disk_;
    // TakeOffline fills this and AfterRun compares against it, so TakeOffline must run first, as
    // OpenDisk does.
    std::map<std::size_t, BootSector> before_;
};

// The image disk with its volumes off line while the tool has it.
class SandboxImageDisk : public RawDisk {
public:
    SandboxImageDisk(std::unique_ptr<RawDisk> image, MountedVolumes volumes)
        : image_(std::move(image)), volumes_(std::move(volumes)) {}
    // AfterRun runs when the tool releases the disk, after its last write, so the folder reset
    // sees the final image.
    ~SandboxImageDisk() override { volumes_.AfterRun(); }
    std::uint64_t SizeBytes() const override { return image_->SizeBytes(); }
    DWORD SectorBytes() const override { return image_->SectorBytes(); }
    bool Read(std::uint64_t offset, void* data, std::size_t size) override { return image_->Read(offset, data, size); }
    bool Write(std::uint64_t offset, const void* data, std::size_t size) override {
        return image_->Write(offset, data, size);
    }
    bool WriteLayout(const MbrLayout& layout) override { return image_->WriteLayout(layout); }

private:
    std::unique_ptr<RawDisk> image_;
    MountedVolumes volumes_;
};

class SandboxToolMachine : public ToolMachine {
public:
    explicit SandboxToolMachine(std::unique_ptr<SimulatedMachine> machine)
        : machine_(std::move(machine)), ntfs_(machine_->Recorder(), machine_->Description()) {}
    Machine& Seam() override { return *machine_; }
    std::unique_ptr<RawDisk> OpenDisk(DWORD number) override {
        const SimulatedDisk* disk = machine_->Description().FindDisk(number);
        if (!disk || disk->imagePath.empty()) {
            // A disk missing from the description, or one without an image, fails before any
            // volume is touched.
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        MountedVolumes volumes(*disk);
        if (!volumes.TakeOffline()) {
            SetLastError(ERROR_WRITE_FAULT);
            return nullptr;
        }
        std::unique_ptr<RawDisk> image = OpenImageDisk(disk->imagePath, disk->sectorBytes);
        if (!image) return nullptr;
        return std::make_unique<SandboxImageDisk>(std::move(image), std::move(volumes));
    }
    NtfsFormatter& Ntfs() override { return ntfs_; }
    bool DismountVolumes(DWORD number) override {
        // Nothing is taken off line here; success is whatever the recorder returns.
        return machine_->Recorder().Record(FormatLiteralW(lit::PartRecordDismount, static_cast<unsigned long>(number)));
    }

private:
    std::unique_ptr<SimulatedMachine> machine_;
    SandboxNtfsFormatter ntfs_;
};

}  // namespace

// The description named by the environment, read without mapping its volumes' folders (the tools
// never reach files through drive letters).
std::unique_ptr<ToolMachine> OpenToolMachine(std::wstring& error) {
    const std::wstring path = Environment(lit::MachineVariable);
    // Unlike the Windows build, the sandbox can fail: without the machine variable there is no
    // description.
    if (path.empty()) {
        error = RevealLiteralW(lit::MachineMissingText);
        return nullptr;
    }
    MachineDescription description;
    std::wstring problem;
    if (!LoadMachineDescription(path, Environment(lit::MachineRootsVariable), description, problem)) {
        error = FormatLiteralW(lit::MachineLoadFailedText, path.c_str(), problem.c_str());
        return nullptr;
    }
    return std::make_unique<SandboxToolMachine>(
        std::make_unique<SimulatedMachine>(std::move(description), Environment(lit::AppSandboxRecordVariable)));
}
