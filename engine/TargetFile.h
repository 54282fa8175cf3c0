#pragma once
// The partial file of one run, shared by the run and the one who stops it.
//
// A stop takes the files away from the run at once (Release): a connection of the run may still
// wait for a silent server until its stall time-out, but from the release on the run neither
// writes the partial file nor touches the files beside it, so another task can download the same
// target straight away. Every file operation of the run goes through Use, which a release waits
// for and which does nothing once the release is done.
#include <windows.h>

#include <atomic>
#include <string>

#include "framework/Handles.h"

class TargetFile {
public:
    TargetFile() : released_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    // True when the event that tells of the release could be made.
    bool Ready() const { return static_cast<bool>(released_); }

    // Opens (or creates) the partial file, shared for reading only: a second download of the same
    // file, in this process or another, is refused instead of writing into the same bytes. False
    // when it cannot be opened or the files were released already.
    bool Open(const std::wstring& path);

    // Runs `work(handle)` unless the files were released, and returns its result (false when
    // released). Uses run side by side; a release waits for those in progress.
    template <class Work>
    bool Use(Work&& work) {
        AcquireSRWLockShared(&lock_);
        const bool result = !isReleased_ && work(file_.Get());
        ReleaseSRWLockShared(&lock_);
        return result;
    }

    // Closes the file and runs `work()` (renaming the finished file) before any release can
    // happen. False, without running it, when the files were released already.
    template <class Work>
    bool CloseAndUse(Work&& work) {
        AcquireSRWLockExclusive(&lock_);
        const bool held = !isReleased_;
        if (held) {
            file_.Reset();
            work();
        }
        ReleaseSRWLockExclusive(&lock_);
        return held;
    }

    // Closes the file for good after the uses in progress (single writes and flushes); every later
    // use does nothing. A second call does nothing.
    void Release();
    bool Released() const { return isReleased_; }
    // Set once Release has closed the file.
    HANDLE ReleasedEvent() const { return released_.Get(); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;  // shared by uses, exclusive for closing (the work never throws)
    std::atomic<bool> isReleased_{false};  // changed only under the exclusive lock
    UniqueHandle file_;
    UniqueHandle released_;
};
