#pragma once
// One boot hand-off at a time, and the way back from it. The reboot page and the Ghost page both arm
// the next start (boot entries, marker, settings choice, hand-off file); a session holds the
// process-wide hand-off from the first change of a boot store until the restart is committed or the
// hand-off is undone, so two jobs never edit the stores or write the hand-off file together.
//
// The session saves every boot store before the first change (under names no other saved store
// uses) and notes each file it makes. Undo puts the stores back and removes the files; it is the one
// way out for a failed step, a stop, Back, closing the window and the end of the program. After
// Commit (the restart is asked for) nothing is undone any more.
//
// The arming steps run under the session's lock, so an undo from another thread waits for the step
// in progress and the step after it does not run.
#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "reinstall/BootHandoff.h"

enum class HandoffJob { kNone = 0, kReinstall = 1, kGhost = 2 };

// How arming the next start ended.
enum class ArmResult {
    kArmed,
    kStopped,             // stopped (or undone) before the end: everything undone
    kNoImage,             // the installer environment is not known
    kStoresNotSaved,      // a boot store could not be saved: nothing was changed
    kNoBootEntry,         // no entry could be added
    kSettingsNotWritten,  // the settings choice could not be written or read back
    kMarkerNotWritten,
    kHandoffNotWritten,  // the hand-off file could not be written whole or read back
    kCompanionNotWritten,
};

// What one job hands to the installer environment.
struct HandoffPlan {
    const char* markerName = nullptr;  // ReinstallMarkerName() or GhostMarkerName()
    std::vector<HandoffValue> values;
    std::wstring companionFor;  // a backup image whose empty companion file is made; empty: none
};

class HandoffSession {
public:
    // Takes the process-wide hand-off for `job`; null when another job holds it.
    static std::shared_ptr<HandoffSession> Begin(HandoffJob job);
    // The job whose hand-off is being prepared (or is committed); kNone when none is.
    static HandoffJob Holder();
    // Undoes the hand-off in progress unless its restart is committed: the window closes, the program
    // ends. Waits for an arming step in progress up to `timeoutMs`.
    static void UndoActive(DWORD timeoutMs);

    explicit HandoffSession(HandoffJob job) : job_(job) {}
    HandoffSession(const HandoffSession&) = delete;
    HandoffSession& operator=(const HandoffSession&) = delete;

    HandoffJob Job() const { return job_; }

    // Runs the whole arming in order (settings choice, image location, stores saved, boot entries,
    // marker, hand-off file, companion), each result checked; `stopped` is asked between the steps.
    // Anything but kArmed leaves everything undone and the hand-off released.
    ArmResult Arm(const HandoffPlan& plan, const std::function<bool()>& stopped);

    // The restart goes on: nothing is undone any more (the saved copies go). False when the hand-off
    // was undone first.
    bool Commit();
    // Puts the saved stores back, removes the files made and releases the hand-off. Once; nothing
    // after a commit. False when a store could not be put back.
    bool Undo();
    // Undo, waiting at most `timeoutMs` for an arming step in progress; false when it could not.
    bool UndoWithin(DWORD timeoutMs);
    bool Undone() const;
    bool Committed() const;

    // The saved copies of the stores (for tests and the log).
    std::vector<std::wstring> SavedStoreCopies() const;

private:
    struct SavedStore {
        std::wstring store;
        std::wstring copy;
        bool systemStore = false;
    };

    // Runs `step` under the lock unless undone; false when undone or the step failed.
    bool Step(const std::function<bool()>& step);
    bool SaveBootStores();
    void Made(const std::wstring& path);
    bool UndoLocked();
    void Release();

    const HandoffJob job_;
    mutable std::timed_mutex lock_;
    bool undone_ = false;
    bool committed_ = false;
    std::vector<SavedStore> saved_;
    std::vector<std::wstring> made_;
};
