// Temporary drive letters for partitions without one (the EFI system partition, a recovery partition,
// a data partition Windows left unlettered), so that later steps can write files onto them. The letters
// are removed again when the program ends: with the inventory on a normal exit, and from the process's
// crash hooks when a thread crashes or an exception escapes it.
#include <cwctype>
#include <cstdlib>
#include <exception>

#include "app/TarvikApp.h"
#include "foundation/ProtectedLiteral.h"
#include "inspect/DiskInventory.h"
#include "inspect/InspectText.h"
#include "machine/Machine.h"
#include "texts/inspect_texts.h"
#include "ui/MessageBox.h"

namespace {

constexpr DWORD kBusTypeUsb = 7;

// The inventory whose letters a crash must remove. The system's crash hooks take no context, so this
// one pointer is kept for them; it is set only while letters are attached.
std::atomic<CDiskInventory*>& CrashInventory() {
    static std::atomic<CDiskInventory*> inventory{nullptr};
    return inventory;
}

bool IsDecimal(const std::wstring& text) {
    if (text.empty() || text.size() > 10) return false;
    for (const wchar_t c : text)
        if (!std::iswdigit(c)) return false;
    return true;
}

// The partition's device object from its key ("0:3" gives \Device\Harddisk0\Partition3); false for a
// malformed key.
bool TargetOfKey(const std::wstring& key, std::wstring& target) {
    const std::size_t colon = key.find(L':');
    if (colon == std::wstring::npos) return false;
    const std::wstring disk = TrimText(key.substr(0, colon));
    const std::wstring partition = TrimText(key.substr(colon + 1));
    const std::wstring invalid = RevealLiteralW(lit::InspectKeyInvalidSide);
    if (disk == invalid || partition == invalid || !IsDecimal(disk) || !IsDecimal(partition)) return false;
    target = FormatLiteralW(lit::InspectTargetPattern, disk.c_str(), partition.c_str());
    return true;
}

std::wstring RootOf(const std::wstring& letter) { return letter + RevealLiteralW(lit::InspectRootSuffix); }

}  // namespace

LONG WINAPI ReleaseLettersOnCrash(EXCEPTION_POINTERS* exception) {
    CDiskInventory* inventory = CrashInventory().load();
    if (!inventory) return EXCEPTION_CONTINUE_SEARCH;
    inventory->ReleaseTemporaryLetters();
    return inventory->previousFilter_ ? inventory->previousFilter_(exception) : EXCEPTION_CONTINUE_SEARCH;
}

void ReleaseLettersOnTerminate() {
    std::terminate_handler previous = nullptr;
    if (CDiskInventory* inventory = CrashInventory().load()) {
        inventory->ReleaseTemporaryLetters();
        previous = inventory->previousTerminate_;
    }
    if (previous) previous();
    std::abort();
}

std::wstring CDiskInventory::FindFreeLetter() const {
    for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) {
        const std::wstring text = FormatLiteralW(lit::InspectFreeLetterPattern, letter);
        if (machine_->DriveType(RootOf(text)) == DRIVE_NO_ROOT_DIR) return text;
    }
    return RevealLiteralW(lit::InspectNoFreeLetter);
}

bool CDiskInventory::DefineTemporaryLetter(const std::wstring& partitionKey, std::wstring& result) const {
    const std::wstring letter = FindFreeLetter();
    if (letter == RevealLiteralW(lit::InspectNoFreeLetter)) {
        result = letter;
        return false;
    }
    std::wstring target;
    if (!TargetOfKey(partitionKey, target)) {
        result = RevealLiteralW(lit::InspectKeyFailed);
        return false;
    }
    if (!machine_->DefineDosDevice(DDD_RAW_TARGET_PATH, letter, target)) {
        result = RevealLiteralW(lit::InspectDefineFailed);
        return false;
    }
    if (machine_->DriveType(RootOf(letter)) == DRIVE_NO_ROOT_DIR) {
        // Nothing mounted behind it: take the definition back, or it would outlive the program.
        machine_->DefineDosDevice(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, letter,
                                  target);
        result = RevealLiteralW(lit::InspectNotMounted);
        return false;
    }
    result = letter;
    return true;
}

void CDiskInventory::AttachHiddenPartitions() {
    if (lettersAttached_.exchange(true) || !machine_) return;
    const std::wstring noLetter = NoLetter();
    const std::wstring excludedType = RevealLiteralW(lit::InspectGptNameMsr);
    for (total_partition_info& record : records_) {
        if (record.busType == kBusTypeUsb || record.letter != noLetter || record.typeName == excludedType) continue;
        std::wstring result;
        const bool defined = DefineTemporaryLetter(record.partitionKey, result);
        record.letter = result;
        if (defined) {
            record.tempLetter = result;
            attached_.emplace_back(result, record.partitionKey);
            QueryVolumeInfo(result, record.volumeLabel, record.fileSystem);
            QueryFreeSpace(result, record.freeMB);
            record.installedOs = DetectInstalledOs(result);
        }
        if (TheApp().showToolWindows)
            ShowMessageBox(FormatLiteralW(lit::InspectAttachedPattern, record.partitionKey.c_str(), result.c_str()),
                           MB_ICONINFORMATION, false);
    }
    if (!attached_.empty()) InstallCrashRelease();
}

void CDiskInventory::ReleaseTemporaryLetters() {
    if (!lettersAttached_ || releasing_.exchange(true) || !machine_) return;
    for (const auto& [letter, key] : attached_) {
        std::wstring target;
        if (TargetOfKey(key, target))
            machine_->DefineDosDevice(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, letter,
                                      target);
    }
}

void CDiskInventory::InstallCrashRelease() {
    CDiskInventory* expected = nullptr;
    // One inventory per process; a second one (tests) goes without the crash hooks.
    if (!CrashInventory().compare_exchange_strong(expected, this)) return;
    previousFilter_ = SetUnhandledExceptionFilter(ReleaseLettersOnCrash);
    previousTerminate_ = std::set_terminate(ReleaseLettersOnTerminate);
    crashReleaseInstalled_ = true;
}

void CDiskInventory::RemoveCrashRelease() {
    if (!crashReleaseInstalled_) return;
    SetUnhandledExceptionFilter(previousFilter_);
    std::set_terminate(previousTerminate_);
    CrashInventory() = nullptr;
    crashReleaseInstalled_ = false;
}

CDiskInventory::~CDiskInventory() {
    ReleaseTemporaryLetters();
    RemoveCrashRelease();
}
