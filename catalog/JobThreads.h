#pragma once
// The short-lived worker threads of one download job (steps, transfer monitors). Each thread keeps
// what it uses alive through its own function (a shared owner captured by value), so its starter may
// stop waiting for it and go; the starter waits for all of them with a time-out.
#include <windows.h>

#include <functional>
#include <mutex>
#include <vector>

#include "framework/Handles.h"

class JobThreads {
public:
    JobThreads() = default;
    JobThreads(const JobThreads&) = delete;
    JobThreads& operator=(const JobThreads&) = delete;

    // Runs `body` on a new thread; false when none could be started. Any thread may call it.
    bool Start(std::function<void()> body);
    // Waits until every thread started so far has ended, or `timeoutMs` passed; true when all ended.
    // Messages sent to the calling thread meanwhile are handled. Never call it from one of the threads.
    bool JoinAll(DWORD timeoutMs);
    // The threads still running (handed to whoever keeps the process alive for them).
    std::vector<UniqueHandle> TakeRunning();

private:
    void DropEnded();  // under lock_

    std::mutex lock_;
    std::vector<UniqueHandle> threads_;
};
