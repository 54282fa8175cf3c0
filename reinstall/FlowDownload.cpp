#include "reinstall/FlowDownload.h"

#include <windows.h>

#include <array>
#include <mutex>
#include <utility>

#include "app/TarvikApp.h"
#include "foundation/ProtectedLiteral.h"
#include "foundation/TextUtils.h"
#include "framework/Handles.h"
#include "texts/download_texts.h"

namespace {

constexpr DWORD kDownloadPollMs = 200;

bool Stopping(const FlowView& view) { return view.Cancelled() || TheApp().StopRequested(); }

// What the download queue tells, kept for the flow's thread. The latest progress and the latest step
// (a file starting, received, verifying) win; each carries the number of its event, so a reader that
// comes late still sees a short file's progress, and in the order it happened.
class DownloadWatch : public DownloadQueueOwner {
public:
    struct Seen {
        DownloadEvent event;
        unsigned long long number = 0;  // 0: none yet
    };

    DownloadWatch() : ended_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    void OnDownloadEvent(const DownloadEvent& event) override {
        std::lock_guard guard(lock_);
        switch (event.kind) {
            case DownloadEvent::FileStarting:
            case DownloadEvent::Received:
            case DownloadEvent::Verifying: step_ = {event, ++events_}; break;
            case DownloadEvent::Progress: progress_ = {event, ++events_}; break;
            case DownloadEvent::Finished:
            case DownloadEvent::Failed:
                last_ = event;
                if (event.entry) {
                    failedId_ = event.entry->id;
                    failedTitle_ = event.entry->title;
                }
                SetEvent(ended_.Get());
                break;
            default: break;
        }
    }
    HANDLE Ended() const { return ended_.Get(); }
    std::pair<Seen, Seen> Latest() {
        std::lock_guard guard(lock_);
        return {progress_, step_};
    }
    FlowDownloadResult Last() {
        std::lock_guard guard(lock_);
        FlowDownloadResult result;
        if (last_.kind == DownloadEvent::Finished) return result;
        result.outcome = FlowOutcome::kFailed;
        result.failure = last_.failure;
        result.failedId = failedId_;
        result.failedTitle = failedTitle_;
        return result;
    }

private:
    std::mutex lock_;
    UniqueHandle ended_;
    unsigned long long events_ = 0;
    Seen progress_;
    Seen step_;
    DownloadEvent last_;
    std::wstring failedId_;
    std::wstring failedTitle_;
};

// The queue's steps arrive as messages to a message-only window of the flow's thread.
LRESULT CALLBACK QueueWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DOWNLOAD_STEP) {
        if (auto* queue = reinterpret_cast<DownloadQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            queue->Step(wParam, lParam);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class MessageWindow {
public:
    MessageWindow() {
        static const wchar_t* const kClassName = L"TarvikFlowDownloadSteps";
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = QueueWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kClassName;
        RegisterClassW(&windowClass);  // fails harmlessly when a run before registered it
        window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
    }
    ~MessageWindow() {
        if (window_) DestroyWindow(window_);
    }
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;
    HWND Handle() const { return window_; }

private:
    HWND window_ = nullptr;
};

// Reports what the watch saw since the last call, in the order it happened.
class DownloadReporter {
public:
    DownloadReporter(const FlowDownloadTexts& texts, FlowView& view) : texts_(texts), view_(view) {}
    void Report(const std::pair<DownloadWatch::Seen, DownloadWatch::Seen>& latest) {
        const auto& [progress, step] = latest;
        const bool stepFirst = step.number < progress.number;
        if (stepFirst) ReportStep(step);
        ReportProgress(progress);
        if (!stepFirst) ReportStep(step);
    }

private:
    void ReportFile(const DownloadEvent& event) {
        if (!event.entry || event.title == shownFile_) return;
        shownFile_ = event.title;
        if (texts_.fileStarting) view_.StepBegan(texts_.fileStarting(event));
    }
    void ReportProgress(const DownloadWatch::Seen& seen) {
        if (seen.number <= progressShown_) return;
        progressShown_ = seen.number;
        ReportFile(seen.event);
        if (texts_.progress) view_.Progress(seen.event.percent, texts_.progress(seen.event));
    }
    void ReportStep(const DownloadWatch::Seen& seen) {
        if (seen.number <= stepShown_) return;
        stepShown_ = seen.number;
        ReportFile(seen.event);
        if (seen.event.kind != DownloadEvent::FileStarting && texts_.verifying)
            view_.Progress(-1, texts_.verifying(seen.event));
    }

    const FlowDownloadTexts& texts_;
    FlowView& view_;
    std::wstring shownFile_;
    unsigned long long progressShown_ = 0;
    unsigned long long stepShown_ = 0;
};

FlowDownloadResult StoppedDownload() {
    FlowDownloadResult result;
    result.outcome = FlowOutcome::kStopped;
    return result;
}

}  // namespace

FlowDownloadTexts DownloadPageTexts() {
    FlowDownloadTexts texts;
    texts.fileStarting = [](const DownloadEvent& event) {
        return FormatLiteralW(lit::DlItemDownloadingPattern, event.title.c_str());
    };
    texts.progress = [](const DownloadEvent& event) {
        return FormatSize(event.doneBytes) + L" / " + FormatSize(event.totalBytes);
    };
    texts.finished = RevealLiteralW(lit::DlItemFinished);
    return texts;
}

FlowDownloadResult DownloadFlowFiles(const std::vector<FlowFile>& files, const FlowDownloadTexts& texts,
                                     DownloadQueueSettings settings, FlowView& view) {
    CTarvikApp& app = TheApp();
    MessageWindow window;
    if (!window.Handle()) {
        FlowDownloadResult result;
        result.outcome = FlowOutcome::kFailed;
        result.failure = DownloadFailure::NoThread;
        return result;
    }
    DownloadWatch watch;
    DownloadQueue queue(watch, settings);
    SetWindowLongPtrW(window.Handle(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&queue));
    queue.SetStepWindow(window.Handle());
    queue.BeginPreparation();
    std::vector<tagDownloadTaskItem> tasks;
    for (const FlowFile& file : files) {
        if (Stopping(view)) break;
        if (!file.checkingText.empty()) view.StepBegan(file.checkingText);
        if (!queue.NeedsDownload(*file.entry)) continue;
        tagDownloadTaskItem task;
        task.entry = file.entry;
        task.required = file.entry->required != 0;
        task.minimumBytes = MinimumBytesOfMiB(file.entry->minSizeMiB);
        tasks.push_back(task);
    }
    bool cancelled = Stopping(view);
    if (!cancelled) {
        queue.BeginJob(std::move(tasks), app.workDir);
        DownloadReporter reporter(texts, view);
        while (!cancelled) {
            const DWORD waited = MsgWaitForMultipleObjects(1, std::array<HANDLE, 1>{watch.Ended()}.data(), FALSE,
                                                           kDownloadPollMs, QS_ALLINPUT);
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
            reporter.Report(watch.Latest());
            // A cancel given at the last report counts even when the queue has just ended.
            cancelled = Stopping(view);
            if (waited == WAIT_OBJECT_0) break;
        }
    }
    if (cancelled) {
        queue.Stop();
        queue.Shutdown(app.workerJoinTimeoutMs);
        return StoppedDownload();
    }
    const FlowDownloadResult result = watch.Last();
    queue.Shutdown(app.workerJoinTimeoutMs);
    if (result.outcome == FlowOutcome::kDone && !texts.finished.empty()) view.StepBegan(texts.finished);
    return result;
}
