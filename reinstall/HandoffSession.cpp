/*
 * Holds the program's one hand-off session in the application object, guarded by its hand-off
 * lock: Begin creates it and Release clears it. Arm runs each writing step through Step under the
 * session's own lock. It saves every boot store before the first boot entry and records each file
 * it makes, so that Undo can put the stores back in reverse order and delete those files. Commit
 * ends undoing: the saved copies are deleted and later steps and undos do nothing. An undo clears
 * the application's session, while a commit leaves it held.
 */
#include "reinstall/HandoffSession.h"

#include <chrono>
#include <set>

#include "app/TarvikApp.h"
#include "catalog/CatalogueFiles.h"
#include "foundation/FileUtils.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/TextUtils.h"
#include "inspect/DiskInventory.h"
#include "reinstall/BootStoreCommands.h"
#include "texts/handoff_texts.h"

namespace {

constexpr DWORD kBusTypeUsb = 7;

std::wstring Text(const char* literal) { return RevealLiteralW(literal); }

std::wstring Upper(std::wstring text) {
    if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

template <typename... Arguments>
void Log(const char* pattern, Arguments... arguments) {
    TheApp().programLog.Write(1, RevealLiteralW(pattern), arguments...);
}

// Deletes a file that may be hidden, system or read-only; true when it is gone.
bool RemoveFile(const std::wstring& path) {
    if (!PathExists(path)) return true;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path.c_str()) != FALSE;
}

}  // namespace

std::shared_ptr<HandoffSession> HandoffSession::Begin(HandoffJob job) {
    CTarvikApp& app = TheApp();
    std::lock_guard guard(app.handoffLock);
    // A second session is refused while one is held; the refusal logs both jobs and returns null.
    if (app.handoff) {
        Log(lit::HandoffLogBusy, static_cast<int>(job), static_cast<int>(app.handoff->Job()));
        return nullptr;
    }
    app.handoff = std::make_shared<HandoffSession>(job);
    return app.handoff;
}

HandoffJob HandoffSession::Holder() {
    CTarvikApp& app = TheApp();
    std::lock_guard guard(app.handoffLock);
    return app.handoff ? app.handoff->Job() : HandoffJob::kNone;
}

void HandoffSession::UndoActive(DWORD timeoutMs) {
    std::shared_ptr<HandoffSession> active;
    {
        CTarvikApp& app = TheApp();
        std::lock_guard guard(app.handoffLock);
        // The session is copied out under the application lock and undone outside it. The undo
        // therefore never holds both locks, and the copy keeps the session alive if it is released
        // meanwhile.
        active = app.handoff;
    }
    if (active) active->UndoWithin(timeoutMs);
}

void HandoffSession::Release() {
    CTarvikApp& app = TheApp();
    std::lock_guard guard(app.handoffLock);
    // Only the held session clears itself; a stale one leaves a newer session in place.
    if (app.handoff.get() == this) app.handoff.reset();
}

bool HandoffSession::Step(const std::function<bool()>& step) {
    // The lock is held for the whole step, so an undo from another thread waits until the step
    // returns.
    std::lock_guard guard(lock_);
    if (undone_ || committed_) return false;
    return step();
}

bool HandoffSession::Undone() const {
    std::lock_guard guard(lock_);
    return undone_;
}

bool HandoffSession::Committed() const {
    std::lock_guard guard(lock_);
    return committed_;
}

std::vector<std::wstring> HandoffSession::SavedStoreCopies() const {
    std::lock_guard guard(lock_);
    std::vector<std::wstring> copies;
    for (const SavedStore& saved : saved_) copies.push_back(saved.copy);
    return copies;
}

void HandoffSession::Made(const std::wstring& path) {
    if (!path.empty()) made_.push_back(path);
}

bool HandoffSession::SaveBootStores() {
    CTarvikApp& app = TheApp();
    if (!app.diskInventory) return true;
    std::set<std::wstring> seen;
    const std::wstring noLetter = CDiskInventory::NoLetter();
    for (const total_partition_info& record : app.diskInventory->Records()) {
        if (record.busType == kBusTypeUsb || record.letter == noLetter || record.letter.empty()) continue;
        for (const char* name : {lit::HandoffStoreGpt, lit::HandoffStoreMbr}) {
            const std::wstring store = record.letter + Text(name);
            // Both store names are tried on each lettered non-USB partition, and a store already
            // seen under any letter case is skipped.
            if (!IsFile(store) || !seen.insert(Upper(store)).second) continue;
            SavedStore saved{store, FreeBackupName(store), StoreInUse(store)};
            bool ok = !saved.copy.empty();
            if (ok) {
                // A store in use is saved through the boot tool's export. Others are copied with
                // CopyFileW, which fails when the copy already exists. An empty free name fails
                // the save.
                ok = saved.systemStore ? RunBootTool(BootStoreCommands::Export(saved.copy)) == 0
                                       : CopyFileW(store.c_str(), saved.copy.c_str(), TRUE) != FALSE;
            }
            if (!ok) {
                Log(lit::HandoffLogNotSaved, store.c_str(), saved.copy.c_str());
                return false;  // the copies made so far go with the undo
            }
            saved_.push_back(std::move(saved));
        }
    }
    return true;
}

ArmResult HandoffSession::Arm(const HandoffPlan& plan, const std::function<bool()>& stopped) {
    CTarvikApp& app = TheApp();
    ArmResult result = ArmResult::kArmed;
    // This lets a step write `writer() || fail(reason)`, recording the reason and returning false.
    const auto fail = [&](ArmResult why) {
        result = why;
        return false;
    };
    // A step runs unless an earlier one failed, a stop came or the hand-off was undone meanwhile.
    const auto step = [&](const std::function<bool()>& body) {
        if (result != ArmResult::kArmed) return;
        if (stopped && stopped()) {
            result = ArmResult::kStopped;
            return;
        }
        // Step refuses without a reason once the session was undone or committed elsewhere, and
        // that counts as a stop.
        if (!Step(body) && result == ArmResult::kArmed) result = ArmResult::kStopped;
    };

    const bool peKnown = app.reinstallPeIndex >= 0 && static_cast<std::size_t>(app.reinstallPeIndex) < app.peEntries.size();
    // An unknown index sets kNoImage before any step runs, so no step indexes peEntries with it
    // and Arm goes straight to the undo.
    if (!peKnown) result = ArmResult::kNoImage;
    step([&] { return WriteSettingsPeChoice() || fail(ArmResult::kSettingsNotWritten); });
    step([&] {
        SetImageLocation(EntryLocalPath(app.peEntries[static_cast<std::size_t>(app.reinstallPeIndex)]));
        // Every store is saved before the first entry, so that anything after can put it back.
        return SaveBootStores() || fail(ArmResult::kStoresNotSaved);
    });
    step([&] {
        std::wstring copy;
        const int added = PrepareBootMenus(&copy);
        // The menu copy is recorded after it exists. The marker, hand-off and companion paths are
        // recorded before writing, so the undo also deletes a partly written file.
        Made(copy);
        return added > 0 || fail(ArmResult::kNoBootEntry);
    });
    step([&] {
        Made(MarkerFilePath(plan.markerName));
        return CreateMarkerFile(plan.markerName) || fail(ArmResult::kMarkerNotWritten);
    });
    step([&] {
        Made(HandoffFilePath());
        return WriteHandoffFile(plan.values) || fail(ArmResult::kHandoffNotWritten);
    });
    if (!plan.companionFor.empty()) {
        step([&] {
            Made(CompanionFilePath(plan.companionFor));
            return CreateBackupCompanionFile(plan.companionFor) || fail(ArmResult::kCompanionNotWritten);
        });
    }
    // A stop after the last step still undoes everything.
    if (result == ArmResult::kArmed && stopped && stopped()) result = ArmResult::kStopped;
    if (result != ArmResult::kArmed) Undo();
    return result;
}

bool HandoffSession::Commit() {
    std::lock_guard guard(lock_);
    // Once the session is undone, a commit fails and changes nothing.
    if (undone_) return false;
    committed_ = true;
    // Nothing is put back any more: the copies saved for the undo go (the entry series keeps its own
    // record of each store beside it).
    for (const SavedStore& saved : saved_) RemoveFile(saved.copy);
    saved_.clear();
    return true;
}

bool HandoffSession::Undo() {
    bool restored = true;
    bool release = false;
    {
        std::lock_guard guard(lock_);
        restored = UndoLocked();
        // Release follows only when the session is undone. After a commit undone_ stays false, so
        // the session stays held.
        release = undone_;
    }
    if (release) Release();
    return restored;
}

bool HandoffSession::UndoWithin(DWORD timeoutMs) {
    // Waits at most timeoutMs for a running step; on a timeout nothing is undone and false is
    // returned.
    std::unique_lock guard(lock_, std::chrono::milliseconds(timeoutMs));
    if (!guard.owns_lock()) {
        Log(lit::HandoffLogUndoTimedOut, timeoutMs);
        return false;
    }
    const bool restored = UndoLocked();
    const bool release = undone_;
    guard.unlock();
    if (release) Release();
    return restored;
}

bool HandoffSession::UndoLocked() {
    // Repeated undos, and an undo after a commit, change nothing and report success.
    if (committed_ || undone_) return true;
    undone_ = true;
    bool restored = true;
    // The stores in the reverse order of saving, then the files the hand-off made.
    for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
        const bool ok = saved->systemStore ? RunBootTool(BootStoreCommands::Import(saved->copy)) == 0
                                           : CopyOver(saved->copy, saved->store);
        Log(ok ? lit::HandoffLogUndoStore : lit::HandoffLogUndoStoreFailed, saved->store.c_str(), saved->copy.c_str());
        // A copy is deleted only after its store was put back, so a failed restore keeps its copy.
        // The result is false if any store failed.
        if (ok) RemoveFile(saved->copy);
        restored = restored && ok;
    }
    saved_.clear();
    for (const std::wstring& path : made_) RemoveFile(path);
    made_.clear();
    Log(lit::HandoffLogUndone, static_cast<int>(job_));
    return restored;
}
