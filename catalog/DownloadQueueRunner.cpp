/*
 * Lets a thread with no window drive a download queue. A message-only window, of a class
 * registered once per process, forwards WM_DOWNLOAD_STEP to the queue's Step, so each step runs on
 * the thread that pumps it. The queue's events are kept under a lock until Run hands them to the
 * view between waits. The event set with Finished or Failed ends the wait, and Run shuts the queue
 * down before it returns.
 */
#include "catalog/DownloadQueueRunner.h"

#include <array>
#include <utility>

#include "app/TarvikApp.h"

namespace {

// A reader that stops pumping cannot make the kept events grow without bound.
constexpr std::size_t kMostKeptEvents = 256;

LRESULT CALLBACK StepWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DOWNLOAD_STEP) {
        // The queue pointer is stored only after the window exists, so a step that arrives with no
        // pointer is dropped and still answered with 0.
        if (auto* queue = reinterpret_cast<DownloadQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            queue->Step(wParam, lParam);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Registered once for the process: runners come and go, on any thread.
ATOM StepWindowClass() {
    static const ATOM atom = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = StepWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"TarvikDownloadQueueSteps";
        return RegisterClassW(&windowClass);
    }();
    return atom;
}

bool IsProgress(DownloadEvent::Kind kind) {
    return kind == DownloadEvent::Progress || kind == DownloadEvent::CheckProgress;
}

}  // namespace

DownloadQueueRunner::DownloadQueueRunner(DownloadQueueSettings settings)
    : ended_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), queue_(*this, settings) {
    const ATOM windowClass = StepWindowClass();
    if (windowClass == 0 || !ended_) return;
    window_.Reset(CreateWindowExW(0, MAKEINTATOM(windowClass), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr));
    if (!window_) return;
    SetWindowLongPtrW(window_.Get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&queue_));
    queue_.SetStepWindow(window_.Get());
}

void DownloadQueueRunner::OnDownloadEvent(const DownloadEvent& event) {
    std::lock_guard guard(lock_);
    // Progress events of the same kind in a row collapse into the latest. Three Progress events
    // leave one entry with the third one's values, but a Checking between them keeps both runs.
    if (!events_.empty() && IsProgress(event.kind) && events_.back().kind == event.kind) {
        events_.back() = event;
    } else {
        if (events_.size() == kMostKeptEvents) events_.erase(events_.begin());
        events_.push_back(event);
    }
    if (event.kind == DownloadEvent::Finished || event.kind == DownloadEvent::Failed) {
        last_ = event;
        SetEvent(ended_.Get());
    }
}

std::vector<DownloadEvent> DownloadQueueRunner::TakeEvents(std::optional<DownloadEvent>& last) {
    std::lock_guard guard(lock_);
    // The end event is read under the same lock as the list, so the batch that holds Finished or
    // Failed also returns it as last.
    last = last_;
    return std::exchange(events_, {});
}

DownloadRunResult DownloadQueueRunner::Run(DownloadRunView& view, DWORD pollMs, HANDLE wake) {
    DownloadRunResult result;
    if (!Ready()) {
        result.outcome = DownloadRunOutcome::Failed;
        result.last.kind = DownloadEvent::Failed;
        result.last.failure = DownloadFailure::NoThread;
        return result;
    }
    const std::array<HANDLE, 2> waits{ended_.Get(), wake};
    std::optional<DownloadEvent> last;
    bool stopped = false;
    while (!stopped && !last) {
        // The wait returns on the end event, the wake handle, a queued message or the poll
        // time-out. With no wake handle, only the end event is waited on.
        MsgWaitForMultipleObjects(wake ? 2 : 1, waits.data(), FALSE, pollMs, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        view.Report(TakeEvents(last));
        // A stop given at the last report counts even when the job has just ended.
        stopped = view.StopRequested();
    }
    queue_.Shutdown(TheApp().workerJoinTimeoutMs);
    if (stopped) return result;
    result.last = *last;
    result.outcome = last->kind == DownloadEvent::Finished ? DownloadRunOutcome::Finished : DownloadRunOutcome::Failed;
    return result;
}
