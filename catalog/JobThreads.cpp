/*
 * Starts each job body on its own thread with its function moved to the heap, and keeps the thread
 * handles under a lock. One waiter can join them all against a single deadline or take over the
 * ones still running.
 */
#include "catalog/JobThreads.h"

#include <process.h>

#include <exception>
#include <memory>

#include "framework/WorkerThread.h"

namespace {

unsigned __stdcall RunBody(void* context) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(context));
    try {
        (*body)();
    } catch (const std::exception& error) {
        OutputDebugStringA(error.what());
    }
    return 0;  // the body, and whatever it holds, goes here
}

}  // namespace

bool JobThreads::Start(std::function<void()> body) {
    auto context = std::make_unique<std::function<void()>>(std::move(body));
    std::lock_guard guard(lock_);
    DropEnded();
    const auto handle = _beginthreadex(nullptr, 0, RunBody, context.get(), 0, nullptr);
    // When no thread started, context still owns the function and frees it on return.
    if (handle == 0) return false;
    (void)context.release();  // the thread owns it now
    threads_.emplace_back(reinterpret_cast<HANDLE>(handle));
    return true;
}

bool JobThreads::JoinAll(DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (true) {
        UniqueHandle next;  // a handle of our own: the list's may be closed meanwhile by DropEnded
        {
            std::lock_guard guard(lock_);
            DropEnded();
            if (threads_.empty()) return true;
            HANDLE copy = nullptr;
            // Only SYNCHRONIZE is needed to wait. The lock is released before the wait, so running
            // bodies may start more threads meanwhile.
            if (!DuplicateHandle(GetCurrentProcess(), threads_.front().Get(), GetCurrentProcess(), &copy, SYNCHRONIZE,
                                 FALSE, 0))
                return false;
            next.Reset(copy);
        }
        DWORD wait = INFINITE;
        if (timeoutMs != INFINITE) {
            const ULONGLONG now = GetTickCount64();
            // One deadline covers all threads. With 5000 ms, a first thread that ends after 3000
            // ms leaves 2000 ms for the next.
            wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        }
        if (!WaitForObjectPumpingSentMessages(next.Get(), wait)) return false;
    }
}

std::vector<UniqueHandle> JobThreads::TakeRunning() {
    std::lock_guard guard(lock_);
    DropEnded();
    std::vector<UniqueHandle> running;
    running.swap(threads_);
    return running;
}

void JobThreads::DropEnded() {
    // Any result other than WAIT_TIMEOUT removes the handle: an ended thread or a failed wait.
    std::erase_if(threads_, [](const UniqueHandle& thread) { return WaitForSingleObject(thread.Get(), 0) != WAIT_TIMEOUT; });
}
