#pragma once
// Drives a download queue from a thread that has no window of its own (a job's worker, a console
// command): the queue's steps go to a message-only window of that thread, and Run() pumps the
// thread's messages, hands what the queue told to a view between waits and ends when the job ends or
// the view asks to stop.
//
// Use: make the runner on the thread that will call Run(), prepare the job through Queue()
// (BeginPreparation, NeedsDownload, BeginJob), then Run() once.
#include <windows.h>

#include <mutex>
#include <optional>
#include <vector>

#include "catalog/DownloadQueue.h"
#include "framework/Handles.h"

// What Run() tells and asks, on the thread that runs it.
class DownloadRunView {
public:
    // After every wait: what the queue told since the last call, in order (of progress events in a
    // row only the latest). The call that carries Finished or Failed is the last one.
    virtual void Report(const std::vector<DownloadEvent>& events) = 0;
    // Asked after every report; true stops the job, also when it has ended at that report.
    virtual bool StopRequested() = 0;

protected:
    ~DownloadRunView() = default;
};

enum class DownloadRunOutcome { Finished, Failed, Stopped };

struct DownloadRunResult {
    DownloadRunOutcome outcome = DownloadRunOutcome::Stopped;
    DownloadEvent last;  // Failed: its `failure` and `entry`
};

class DownloadQueueRunner : private DownloadQueueOwner {
public:
    // A runner whose Run() was never called shuts its queue down as it goes.
    explicit DownloadQueueRunner(DownloadQueueSettings settings = {});
    DownloadQueueRunner(const DownloadQueueRunner&) = delete;
    DownloadQueueRunner& operator=(const DownloadQueueRunner&) = delete;

    // False when the step window could not be made: the queue cannot be driven.
    bool Ready() const { return window_.IsValid(); }
    DownloadQueue& Queue() { return queue_; }

    // Runs the job begun through Queue() until it ends or the view stops it, waking at least every
    // `pollMs`; `wake`, when given, ends a wait early (an event the view's StopRequested reads). Then
    // the queue is shut down: its workers are waited for with the application's time-out.
    DownloadRunResult Run(DownloadRunView& view, DWORD pollMs, HANDLE wake = nullptr);

private:
    // The step window goes with the runner, on the thread that made both.
    struct WindowTraits {
        using Type = HWND;
        static Type Invalid() { return nullptr; }
        static bool IsValid(Type h) { return h != nullptr; }
        static void Close(Type h) { DestroyWindow(h); }
    };

    void OnDownloadEvent(const DownloadEvent& event) override;
    // The events kept since the last call, and the job's last event once it has ended.
    std::vector<DownloadEvent> TakeEvents(std::optional<DownloadEvent>& last);

    UniqueResource<WindowTraits> window_;
    UniqueHandle ended_;  // set with Finished or Failed
    std::mutex lock_;
    std::vector<DownloadEvent> events_;
    std::optional<DownloadEvent> last_;
    DownloadQueue queue_;  // last: it goes first, while the window and the keeping above still exist
};
