#include <windows.h>

#include <cstdarg>

#include "foundation/ProtectedLiteral.h"
#include "machine/SimulatedMachine.h"
#include "texts/app_texts.h"
#include "texts/machine_texts.h"
#include "texts/usbprep_texts.h"
#include "tools/ToolMachine.h"

namespace {

std::wstring Environment(const char* name) {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(RevealLiteralW(name), buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

// The system's formatter is not run in the sandbox: the request is recorded.
class RecordedNtfsFormatter : public NtfsFormatter {
public:
    explicit RecordedNtfsFormatter(const MachineRecorder& recorder) : recorder_(recorder) {}
    bool Format(DWORD disk, DWORD partition, const std::wstring& label, bool) override {
        return recorder_.Record(FormatLiteralW(lit::PartRecordFormatNtfs, static_cast<unsigned long>(disk),
                                               static_cast<unsigned long>(partition), label.c_str()));
    }

private:
    const MachineRecorder& recorder_;
};

class SandboxToolMachine : public ToolMachine {
public:
    explicit SandboxToolMachine(std::unique_ptr<SimulatedMachine> machine)
        : machine_(std::move(machine)), ntfs_(machine_->Recorder()) {}
    Machine& Seam() override { return *machine_; }
    std::unique_ptr<RawDisk> OpenDisk(DWORD number) override {
        const SimulatedDisk* disk = machine_->Description().FindDisk(number);
        if (!disk || disk->imagePath.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        return OpenImageDisk(disk->imagePath, disk->sectorBytes);
    }
    NtfsFormatter& Ntfs() override { return ntfs_; }
    bool DismountVolumes(DWORD number) override {
        return machine_->Recorder().Record(FormatLiteralW(lit::PartRecordDismount, static_cast<unsigned long>(number)));
    }

private:
    std::unique_ptr<SimulatedMachine> machine_;
    RecordedNtfsFormatter ntfs_;
};

}  // namespace

// The description named by the environment, read without mapping its volumes' folders (the tools
// never reach files through drive letters).
std::unique_ptr<ToolMachine> OpenToolMachine(std::wstring& error) {
    const std::wstring path = Environment(lit::MachineVariable);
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
