/*
 * Lists the lettered volumes whose drive-encryption protection reads on, and takes that protection
 * away through the system's encryption tool. Everything works through the app-wide object: its
 * disk inventory supplies the letters, its machine object queries protection and runs the tool,
 * and its log records each run. RemoveVolumeProtection first starts the removal on every volume.
 * It then polls each one, using ProtectionRemoved to tell when a volume is finished and the tool's
 * status output, parsed by PercentEncryptedIn, for progress in between. The app's stop event ends
 * a wait early.
 */
#include "reinstall/ProtectedVolumes.h"

#include <regex>

#include "app/TarvikApp.h"
#include "foundation/ProtectedLiteral.h"
#include "inspect/DiskInventory.h"
#include "inspect/MachineProfile.h"
#include "machine/Machine.h"
#include "texts/handoff_texts.h"

namespace {

// Status values compared with what QueryVolumeProtection reports. The listing counts only
// kProtectionOn as protected. Removal counts kProtectionOff as done, and also kProtectionSuspended
// when the choice is to suspend.
constexpr ULONG kProtectionOn = 1;
constexpr ULONG kProtectionOff = 2;
constexpr ULONG kProtectionSuspended = 5;
// Output of the tool beyond this is not searched.
constexpr std::size_t kOutputLimit = 64 * 1024;

std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

// Switches file-system redirection off for the calling thread (a 32-bit program on 64-bit Windows
// reaches the system's own tool so) and back on when it goes.
class RedirectionOff {
public:
    // switchedOff_ becomes true only when both functions were found and the switch-off call
    // succeeded, so the destructor restores only a change this object made. If the library handle
    // is not found, nothing is touched.
    RedirectionOff() {
        const HMODULE library = GetModuleHandleW(Text(lit::AdInfoRedirectionLibrary).c_str());
        if (!library) return;
        using Off = BOOL(WINAPI*)(PVOID*);
        // The restoring function is looked up before anything is switched off, so redirection is
        // never turned off without a way to turn it back on.
        back_ = reinterpret_cast<Back>(reinterpret_cast<void*>(GetProcAddress(library, RevealLiteralA(lit::AdInfoRedirectionBack))));
        const auto off = reinterpret_cast<Off>(reinterpret_cast<void*>(GetProcAddress(library, RevealLiteralA(lit::AdInfoRedirectionOff))));
        switchedOff_ = off && back_ && off(&previous_);
    }
    ~RedirectionOff() {
        if (switchedOff_) back_(previous_);
    }
    RedirectionOff(const RedirectionOff&) = delete;
    RedirectionOff& operator=(const RedirectionOff&) = delete;

private:
    using Back = BOOL(WINAPI*)(PVOID);
    Back back_ = nullptr;
    PVOID previous_ = nullptr;
    bool switchedOff_ = false;
};

}  // namespace

// Records without a letter are skipped. A letter that appears in several records is queried only
// once, through the `seen` list. Only volumes whose query succeeds and reads kProtectionOn are
// returned, so suspended volumes are left out. With no disk inventory the result is empty; a set
// `stop` returns the letters found so far.
std::vector<std::wstring> ProtectedVolumeLetters(const std::atomic<bool>* stop) {
    CTarvikApp& app = TheApp();
    std::vector<std::wstring> letters;
    if (!app.diskInventory) return letters;
    const std::wstring noLetter = CDiskInventory::NoLetter();
    std::vector<std::wstring> seen;
    for (const total_partition_info& record : app.diskInventory->Records()) {
        if (stop && *stop) break;
        if (record.letter == noLetter || record.letter.empty()) continue;
        bool known = false;
        for (const std::wstring& letter : seen) known = known || letter == record.letter;
        if (known) continue;
        seen.push_back(record.letter);
        ULONG status = 0;
        if (QueryVolumeProtection(app.machine, record.letter, status, &app.programLog) == kVolumeProtected &&
            status == kProtectionOn)
            letters.push_back(record.letter);
    }
    return letters;
}

// Redirection stays off for the lifetime of `redirection`, which covers the whole tool run, and is
// restored on return. The output is returned whatever the exit code; the exit code is only logged.
// Without a machine object the result is empty.
std::wstring RunEncryptionTool(const std::wstring& arguments) {
    CTarvikApp& app = TheApp();
    if (!app.machine) return {};
    RedirectionOff redirection;
    const ToolRun run = app.machine->RunTool(app.windowsDir + Text(lit::AdInfoTool), arguments, ToolOutput::Capture,
                                             app.showToolWindows);
    app.programLog.Write(1, RevealLiteralW(lit::AdInfoLogTool), arguments.c_str(), run.exitCode);
    return run.output;
}

void StartProtectionRemoval(const std::wstring& letter, ProtectionRemoval removal) {
    RunEncryptionTool(FormatLiteralW(removal == ProtectionRemoval::kDecrypt ? lit::AdInfoArgsOff : lit::AdInfoArgsSuspend,
                                     letter.c_str()));
}

// When the status cannot be read, both the result and `off` are false. Example: a status of
// kProtectionSuspended gives true with `off` false for kSuspend, but false for kDecrypt.
bool ProtectionRemoved(const std::wstring& letter, ProtectionRemoval removal, bool& off) {
    CTarvikApp& app = TheApp();
    ULONG status = 0;
    const bool read = QueryVolumeProtection(app.machine, letter, status, &app.programLog) != kVolumeProtectionUnknown;
    off = read && status == kProtectionOff;
    return read && (status == kProtectionOff || (removal == ProtectionRemoval::kSuspend && status == kProtectionSuspended));
}

// Only the first 64 KiB of the output is searched. Capture group 1 must hold 1 to 3 digits whose
// value lies in 0..100. For example, "37" gives 37, while "250" and a four-digit match both give
// -1.
int PercentEncryptedIn(const std::wstring& statusOutput) {
    static const std::wregex pattern(RevealLiteralW(lit::AdInfoProgressPattern));
    const std::wstring text = statusOutput.substr(0, kOutputLimit);
    std::wsmatch match;
    if (!std::regex_search(text, match, pattern) || match.size() < 2) return -1;
    const std::wstring digits = match[1].str();
    if (digits.empty() || digits.size() > 3) return -1;
    const int value = _wtoi(digits.c_str());
    return value >= 0 && value <= 100 ? value : -1;
}

int PercentStillEncrypted(const std::wstring& letter) {
    return PercentEncryptedIn(RunEncryptionTool(FormatLiteralW(lit::AdInfoArgsStatus, letter.c_str())));
}

// Every volume is first reported at 0 and its removal started; polling begins only after that. An
// empty list returns true without waiting. The loop ends only when each volume reads removed or a
// stop arrives.
bool RemoveVolumeProtection(const std::vector<std::wstring>& letters, ProtectionRemoval removal, DWORD pollMs,
                            const std::function<void(std::size_t, int, bool, bool)>& progress,
                            const std::function<bool()>& stopped) {
    CTarvikApp& app = TheApp();
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        progress(i, 0, false, false);
        StartProtectionRemoval(letters[i], removal);
        pending.push_back(i);
    }
    // Until every volume reads unprotected (or suspended, for that choice).
    while (!pending.empty()) {
        // The wait on the stop event doubles as the poll interval: a stop ends it at once,
        // otherwise it lasts pollMs.
        if (stopped() || WaitForSingleObject(app.stopEvent.Get(), pollMs) == WAIT_OBJECT_0) return false;
        std::vector<std::size_t> still;
        for (const std::size_t i : pending) {
            bool off = false;
            if (ProtectionRemoved(letters[i], removal, off)) {
                progress(i, 100, true, off);
                continue;
            }
            // Progress is the decrypted share. For example, 37 still encrypted is reported as 63.
            // When the percentage is unknown (-1), the last reported progress stays as it was.
            const int encrypted = PercentStillEncrypted(letters[i]);
            if (encrypted >= 0) progress(i, 100 - encrypted, false, false);
            still.push_back(i);
        }
        pending = std::move(still);
    }
    return true;
}
